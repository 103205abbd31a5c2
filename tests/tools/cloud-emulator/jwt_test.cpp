/*
 * Checks the token helpers against a known challenge pair, by encoding and decoding back, and with
 * tokens that each differ from a valid one in a single respect.
 */
#include "jwt.h"

#include <gtest/gtest.h>

namespace quillory::cloud_emulator::jwt {
namespace {

TEST(JwtTest, S256ChallengeMatchesRfc7636) {
    EXPECT_EQ(s256_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
              "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(JwtTest, Base64UrlRoundTrips) {
    // Lengths 0 to 4 cover each remainder modulo three, where base64 groups end differently. The
    // last text holds a zero byte, so its length is given explicitly.
    const std::vector<std::string> texts = {"", "f", "fo", "foo", "foob", std::string("\xff\xfe\x00\x01", 4)};
    for (const auto& text : texts) {
        std::string decoded;
        ASSERT_TRUE(base64url_decode(base64url_encode(text), decoded));
        EXPECT_EQ(decoded, text);
    }
    std::string ignored;
    // Plus and slash belong to the ordinary base64 alphabet; the URL form uses minus and
    // underscore instead.
    EXPECT_FALSE(base64url_decode("a+b/", ignored));
}

TEST(JwtTest, VerifiesSignatureAndExpiry) {
    const std::string secret(32, 's');
    // One captured time serves both signing and verifying, so the case with exp equal to t gives
    // the same result on every run: a token is already expired in the second its exp names.
    auto now = std::chrono::system_clock::now();
    long long t = unix_seconds(now);
    std::string valid = sign_hs256({{"sub", "u"}, {"exp", t + 60}}, secret);
    struct Case {
        std::string name, token;
        Verdict verdict;
    };
    const std::vector<Case> cases = {
        {"valid", valid, Verdict::valid},
        {"no expiry", sign_hs256({{"sub", "u"}}, secret), Verdict::valid},
        {"expired", sign_hs256({{"sub", "u"}, {"exp", t}}, secret), Verdict::expired},
        {"other secret", sign_hs256({{"sub", "u"}, {"exp", t + 60}}, std::string(32, 'o')), Verdict::bad_signature},
        {"changed payload",
         valid.substr(0, valid.find('.') + 1) + base64url_encode(R"({"sub":"admin"})") + valid.substr(valid.rfind('.')),
         Verdict::bad_signature},
        {"two parts", valid.substr(0, valid.rfind('.')), Verdict::malformed},
        {"not base64", "a.b!.c", Verdict::malformed},
        {"alg none", base64url_encode(R"({"alg":"none"})") + "." + base64url_encode(R"({"sub":"u"})") + ".",
         Verdict::malformed},
    };
    for (const auto& c : cases) EXPECT_EQ(verify_hs256(c.token, secret, now).verdict, c.verdict) << c.name;
    // The verified claims are returned along with the verdict.
    EXPECT_EQ(verify_hs256(valid, secret, now).claims["sub"], "u");
}

}  // namespace
}  // namespace quillory::cloud_emulator::jwt
