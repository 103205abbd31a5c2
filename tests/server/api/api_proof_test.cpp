// The proof route on the real `server` binary: open to every caller, it answers a challenge with
// an HMAC only the holder of the API token can compute, so a client can check the backend before it
// sends the token.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/base/digest.h"
#include "test_support.h"

using namespace quillory;
using quillory::testing::ServerProcess;
using quillory::testing::TempDir;

namespace {

// Checks the proof route by computing the expected answer independently and comparing. The HMAC
// function is first held against published vectors, with the bytes written as hex; the proof
// helper then builds on it and on a local base64url encoder. The fixture starts a backend whose
// token and port go into the expected value, and asks without credentials. Because both can change
// with a new start, they are read from the running process each time. Other tests cover the
// accepted shape of a nonce and which hosts, origins and methods are let in.
std::string hex(const std::string& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 0xf];
    }
    return out;
}

// RFC 4648 §5, without padding.
std::string base64url(const std::string& bytes) {
    static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    for (size_t i = 0; i < bytes.size(); i += 3) {
        // A short last group is filled with zero bits and gives count + 1 characters. For the two
        // bytes fb ff the group is 0xfbff00, whose first three sextets are 62, 63 and 60, so the
        // result is "-_8" and the fourth sextet is dropped.
        const size_t count = std::min<size_t>(3, bytes.size() - i);
        unsigned group = 0;
        for (size_t j = 0; j < 3; ++j)
            group = (group << 8) | (j < count ? static_cast<unsigned char>(bytes[i + j]) : 0);
        for (size_t j = 0; j <= count; ++j) out += alphabet[(group >> (18 - 6 * j)) & 0x3f];
    }
    return out;
}

// The proof as the protocol defines it, for a given token, port and nonce.
std::string proof_for(const std::string& token, int port, const std::string& nonce) {
    // The newlines keep the fixed label, the port and the nonce apart, and the token is the key,
    // not part of the message. Any change to this layout breaks clients that compute the same
    // value.
    return base64url(digest::hmac_sha256(token, "quillory-api-proof\n" + std::to_string(port) + "\n" + nonce));
}

// Uses letters, digits, "-" and "_", so one nonce covers the whole base64url alphabet by kind. At
// 43 characters it lies well within the accepted length.
const std::string kNonce = "n0nce-Of-43-characters_abcdefghijklmnopqrst";

// RFC 4231, test cases 1 and 2: the HMAC under the proof is the standard one.
TEST(HmacSha256, MatchesTheStandardsTestVectors) {
    EXPECT_EQ(hex(digest::hmac_sha256(std::string(20, '\x0b'), "Hi There")),
              "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7");
    EXPECT_EQ(hex(digest::hmac_sha256("Jefe", "what do ya want for nothing?")),
              "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
    EXPECT_EQ(base64url("\xfb\xff"), "-_8") << "the test's own encoder";
}

// The data folder is declared before the server and so outlives it, and start() can run again on
// the same folder to test a restart.
class ApiProofTest : public ::testing::Test {
protected:
    TempDir dir;
    std::unique_ptr<ServerProcess> server;

    void SetUp() override { start(); }
    void start() {
        server = std::make_unique<ServerProcess>(dir.path());
        ASSERT_TRUE(server->wait_ready()) << server->stderr_text();
    }

    // Asked as a stranger would: without the token.
    quillory::testing::HttpResult challenge(const std::string& query) {
        return server->get("/auth/proof" + query, {{"Authorization", ""}});
    }
};

TEST_F(ApiProofTest, AnswersWithTheProofOfItsOwnTokenAndPort) {
    // Read from the test's server process, not from the route, so the expected proof does not
    // depend on the answer being checked.
    const std::string token = server->api_token();
    const auto answer = challenge("?nonce=" + kNonce);
    ASSERT_EQ(answer.status, 200) << answer.body;
    const std::string proof = answer.json_body()["proof"].get<std::string>();
    // Exactly one key: an open route must not give out anything besides the proof.
    EXPECT_EQ(answer.json_body().size(), 1u) << answer.body;
    EXPECT_EQ(proof, proof_for(token, server->port(), kNonce));

    // Nothing but the right token, port and nonce gives this answer.
    const std::string other_nonce = kNonce.substr(0, 42) + "u";
    // Each case changes one of the three inputs and keeps the other two, so an input left out of
    // the HMAC would make its case equal to the real proof and fail.
    struct Case {
        const char* name;
        std::string expected;
    };
    for (const auto& c : std::vector<Case>{{"another token", proof_for(std::string(43, 'A'), server->port(), kNonce)},
                                           {"another port", proof_for(token, server->port() + 1, kNonce)},
                                           {"another nonce", proof_for(token, server->port(), other_nonce)}})
        EXPECT_NE(proof, c.expected) << c.name;
    // The altered nonce is itself valid; it gets its own matching proof, which rules out a fixed
    // answer.
    EXPECT_EQ(challenge("?nonce=" + other_nonce).json_body()["proof"], proof_for(token, server->port(), other_nonce));

    // A new start, a new token: the old proof is void.
    server->stop();
    // Assigns a new process to the fixture, so everything read from the server before this point,
    // the port included, may be out of date.
    start();
    // Stops the test if the token stayed the same, since the comparison after it would then say
    // nothing about a new token.
    ASSERT_NE(server->api_token(), token);
    EXPECT_EQ(challenge("?nonce=" + kNonce).json_body()["proof"],
              proof_for(server->api_token(), server->port(), kNonce));
}

TEST_F(ApiProofTest, RefusesNoncesThatAreMissingOrOutOfShape) {
    struct Case {
        const char* name;
        std::string query;
        int status;
    };
    // Lengths from 22 to 128 are accepted, tested on both sides of each limit. The cases with a
    // forbidden character are 31 to 44 characters long once decoded, so only the character can be
    // the reason for their refusal.
    const std::vector<Case> cases = {
        {"no nonce", "", 422},
        {"another parameter", "?once=" + kNonce, 422},
        {"empty", "?nonce=", 422},
        {"21 characters", "?nonce=" + std::string(21, 'a'), 422},
        {"22 characters", "?nonce=" + std::string(22, 'a'), 200},
        {"128 characters", "?nonce=" + std::string(128, 'a'), 200},
        {"129 characters", "?nonce=" + std::string(129, 'a'), 422},
        {"4000 characters", "?nonce=" + std::string(4000, 'a'), 422},
        {"base64 padding", "?nonce=" + kNonce + "%3D", 422},
        {"plus and slash", "?nonce=" + std::string(30, 'a') + "%2B%2F", 422},
        {"a blank", "?nonce=" + std::string(30, 'a') + "%20", 422},
        {"a NUL", "?nonce=" + std::string(30, 'a') + "%00", 422},
        {"non-ASCII", "?nonce=" + std::string(30, 'a') + "%C3%A9", 422},
    };
    for (const auto& c : cases) {
        const auto answer = challenge(c.query);
        EXPECT_EQ(answer.status, c.status) << c.name << ": " << answer.body;
        // Every refusal has the same form: a single entry that points at the query parameter,
        // whether the nonce is missing, too short, too long or has a wrong character.
        if (c.status == 422) {
            const json body = answer.json_body();
            const json& detail = body["detail"];
            ASSERT_TRUE(detail.is_array() && detail.size() == 1) << c.name << ": " << answer.body;
            EXPECT_EQ(detail[0]["loc"], json::parse(R"(["query", "nonce"])")) << c.name;
            EXPECT_FALSE(body.contains("proof")) << c.name;
        }
    }
}

// Open to callers without the token, but to nothing a browser page could send.
TEST_F(ApiProofTest, IsOpenButOnlyOnTheLoopbackHostAndForGet) {
    // The foreign Host header below carries the right port, so the refusal has to come from the
    // host name.
    const std::string port = std::to_string(server->port());
    EXPECT_EQ(
        server->get("/auth/proof?nonce=" + kNonce, {{"Authorization", ""}, {"Host", "evil.example:" + port}}).status,
        421);
    EXPECT_EQ(
        server->get("/auth/proof?nonce=" + kNonce, {{"Authorization", ""}, {"Origin", "https://evil.example"}}).status,
        403);
    // Only GET is exempt from the token; a POST to the same path is turned away as
    // unauthenticated.
    EXPECT_EQ(server->request("POST", "/auth/proof?nonce=" + kNonce, "", {{"Authorization", ""}}).status, 401);

    json doc = server->get("/openapi.json").json_body();
    const json operation = doc["paths"]["/auth/proof"]["get"];
    // In OpenAPI an empty security list on an operation overrides the document-wide requirement,
    // so it has to be present and empty, not merely absent.
    EXPECT_EQ(operation["security"], json::array()) << "open to callers without the token";
    EXPECT_EQ(operation["parameters"],
              json::parse(R"([{"name": "nonce", "in": "query", "required": true, "schema": {"type": "string"}}])"));
}

}  // namespace
