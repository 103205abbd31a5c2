// The auth side against the real emulator: sign-up, the three grants, the browser sign-in with
// PKCE through the test provider, /user, /logout, the gateway key and both error-body shapes.
#include <gtest/gtest.h>

#include "emulator_stack.h"
#include "jwt.h"

namespace quillory::testing {
namespace {

namespace jwt = cloud_emulator::jwt;

// Selects the newer error body, with a string `code` and a `message`. Without this header the
// answers use the older shape, where `code` is the numeric status.
const httplib::Headers kVersioned = {{"X-Supabase-Api-Version", "2024-01-01"}};
// The decoded form of the redirect_to value in the queries below. Nothing has to listen there,
// because browser_sign_in returns the address without opening it.
constexpr const char* kRedirect = "http://localhost:8765/auth/callback";

// One emulator and its database serve the whole suite, so users and sessions of one test are still
// there in the next. Tests keep apart by signing up fresh addresses instead of resetting anything.
class AuthApiTest : public ::testing::Test {
protected:
    // The tests compare expires_in and the token's lifetime with this 120, so the numbers have to
    // change together.
    static void SetUpTestSuite() { stack = new CloudEmulatorStack({"--access-token-ttl", "120"}); }
    static void TearDownTestSuite() {
        delete stack;
        stack = nullptr;
    }
    static std::string fresh_email() {
        // Static, so the count runs on across tests in this process and no address comes up twice.
        static int counter = 0;
        return "auth-user-" + std::to_string(++counter) + "@example.test";
    }
    static CloudAnswer grant(const std::string& type, const json& body, const httplib::Headers& headers = kVersioned) {
        return stack->call("POST", "/auth/v1/token?grant_type=" + type, {}, body, headers);
    }
    // Walks the browser through /authorize, the test provider and the callback; the final address.
    static std::string browser_sign_in(const std::string& authorize_query) {
        CloudAnswer answer = stack->raw_call("GET", "/auth/v1/authorize?" + authorize_query, {}, {});
        // Follows redirects as long as they stay under the emulator's /auth/v1/ and stops at the
        // first address outside it. The limit of 4 hops keeps a redirect loop from hanging the
        // test.
        for (int hop = 0; hop < 4 && answer.status == 302; ++hop) {
            std::string location = answer.header("Location");
            if (location.rfind(stack->url() + "/auth/v1/", 0) != 0) return location;
            // Location is absolute while raw_call takes a path, so the base address is cut off.
            answer = stack->raw_call("GET", location.substr(stack->url().size()), {}, {});
        }
        // Records the failure without ending the test; the empty result then fails the caller's
        // check of the address.
        ADD_FAILURE() << "sign-in stopped with " << answer.status << " " << answer.text;
        return {};
    }
    static CloudEmulatorStack* stack;
};
CloudEmulatorStack* AuthApiTest::stack = nullptr;

TEST_F(AuthApiTest, SignUpGivesSessionWithSignedClaims) {
    std::string email = fresh_email();
    CloudAnswer answer =
        stack->call("POST", "/auth/v1/signup?redirect_to=http%3A%2F%2Flocalhost%3A8765%2Fauth%2Fcallback", {},
                    {{"email", email}, {"password", "secret1"}, {"data", {{"full_name", "Ann"}}}});
    // ASSERT instead of EXPECT, because everything below reads fields that an error body would not
    // have.
    ASSERT_EQ(answer.status, 200) << answer.text;
    const json& session = answer.body;
    EXPECT_EQ(session["token_type"], "bearer");
    EXPECT_EQ(session["expires_in"], 120);
    EXPECT_TRUE(session["refresh_token"].is_string());
    EXPECT_EQ(session["user"]["email"], email);
    // The phone is an empty string for an account without one, not null or absent.
    EXPECT_EQ(session["user"]["phone"], "");
    EXPECT_EQ(session["user"]["user_metadata"]["full_name"], "Ann");
    EXPECT_EQ(session["user"]["app_metadata"]["provider"], "email");
    EXPECT_EQ(session["user"]["identities"][0]["provider"], "email");

    // Checking with the stack's own secret shows that the token is really signed. Its claims are
    // then compared with the session body, so the two cannot drift apart.
    jwt::Verified verified = jwt::verify_hs256(session["access_token"].get<std::string>(), stack->jwt_secret());
    ASSERT_EQ(verified.verdict, jwt::Verdict::valid);
    EXPECT_EQ(verified.claims["sub"], session["user"]["id"]);
    EXPECT_EQ(verified.claims["role"], "authenticated");
    EXPECT_EQ(verified.claims["aud"], "authenticated");
    // The difference does not depend on the clock: issued at 1000, the token would expire at 1120.
    EXPECT_EQ(verified.claims["exp"].get<long long>() - verified.claims["iat"].get<long long>(), 120);
    EXPECT_EQ(verified.claims["exp"], session["expires_at"]);
    EXPECT_TRUE(verified.claims["session_id"].is_string());
}

TEST_F(AuthApiTest, RefusalsUseGoTrueCodesAndShapes) {
    // This address has to be registered before the table is run, since both the "taken address"
    // and the "wrong password" case rely on it.
    std::string taken = fresh_email();
    stack->sign_up(taken, "correct horse");
    struct Case {
        std::string name, path;
        json body;
        int status;
        std::string code, message;
    };
    // Each body breaks one rule and keeps the others. "12345" is one character under the minimum
    // of 6, while the other sign-ups use "123456", which just passes. The 43 letters are the
    // shortest challenge PKCE allows, so that case fails for its missing method and not for its
    // length. A wrong password and an unknown address get the same answer, which does not tell
    // whether the account exists.
    const std::vector<Case> cases = {
        {"taken address",
         "/auth/v1/signup",
         {{"email", taken}, {"password", "another one"}},
         422,
         "user_already_exists",
         "User already registered"},
        {"short password",
         "/auth/v1/signup",
         {{"email", fresh_email()}, {"password", "12345"}},
         422,
         "weak_password",
         "Password should be at least 6 characters."},
        {"not an address",
         "/auth/v1/signup",
         {{"email", "name@"}, {"password", "123456"}},
         400,
         "validation_failed",
         "Unable to validate email address: invalid format"},
        {"half a PKCE pair",
         "/auth/v1/signup",
         {{"email", fresh_email()}, {"password", "123456"}, {"code_challenge", std::string(43, 'a')}},
         400,
         "validation_failed",
         "PKCE flow requires code_challenge_method and code_challenge"},
        {"wrong password",
         "/auth/v1/token?grant_type=password",
         {{"email", taken}, {"password", "wrong"}},
         400,
         "invalid_credentials",
         "Invalid login credentials"},
        {"unknown address",
         "/auth/v1/token?grant_type=password",
         {{"email", "nobody@example.test"}, {"password", "x"}},
         400,
         "invalid_credentials",
         "Invalid login credentials"},
        {"unknown refresh token",
         "/auth/v1/token?grant_type=refresh_token",
         {{"refresh_token", "abc"}},
         400,
         "refresh_token_not_found",
         "Invalid Refresh Token: Refresh Token Not Found"},
        {"empty pkce exchange", "/auth/v1/token?grant_type=pkce", json::object(), 400, "validation_failed",
         "invalid request: both auth code and code verifier should be non-empty"},
        {"unknown code",
         "/auth/v1/token?grant_type=pkce",
         {{"auth_code", "nope"}, {"code_verifier", "x"}},
         404,
         "flow_state_not_found",
         "invalid flow state, no valid flow state found"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case is sent twice with the same body, once per error shape. The second answer can
        // match because a refused request leaves nothing behind: the fresh addresses are made
        // once, when the table is built, and must still be unregistered.
        CloudAnswer current = stack->call("POST", c.path, {}, c.body, kVersioned);
        EXPECT_EQ(current.status, c.status) << current.text;
        EXPECT_EQ(current.body["code"], c.code);
        EXPECT_EQ(current.body["message"], c.message);
        EXPECT_EQ(current.header("X-Supabase-Api-Version"), "2024-01-01");
        // No version header here, so the numeric status takes the place of `code`, and the string
        // moves to `error_code` and to the x-sb-error-code header.
        CloudAnswer legacy = stack->call("POST", c.path, {}, c.body);
        EXPECT_EQ(legacy.status, c.status);
        EXPECT_EQ(legacy.body["code"], c.status);
        EXPECT_EQ(legacy.body["error_code"], c.code);
        EXPECT_EQ(legacy.body["msg"], c.message);
        EXPECT_EQ(legacy.header("x-sb-error-code"), c.code);
    }
}

TEST_F(AuthApiTest, PasswordSignInAndTheUserEndpoint) {
    std::string email = fresh_email();
    stack->sign_up(email, "correct horse");
    CloudAnswer signed_in = grant("password", {{"email", email}, {"password", "correct horse"}});
    ASSERT_EQ(signed_in.status, 200) << signed_in.text;
    std::string token = signed_in.body["access_token"];
    // The access token from the sign-in is the sole proof of identity here; nullptr stands for a
    // null JSON body.
    CloudAnswer user = stack->call("GET", "/auth/v1/user", token, nullptr, kVersioned);
    EXPECT_EQ(user.status, 200);
    EXPECT_EQ(user.body["email"], email);
    EXPECT_TRUE(user.body["last_sign_in_at"].is_string());

    // Starts from the claims of a token that was just accepted and moves `exp` one second into the
    // past. Signed again with the right secret, it is refused for its age alone.
    json expired_claims = jwt::verify_hs256(token, stack->jwt_secret()).claims;
    expired_claims["exp"] = jwt::unix_seconds() - 1;
    struct Case {
        std::string name, token;
        int status;
        std::string code;
    };
    // A missing token is a 401, while a token that is present but unusable is a 403 with bad_jwt.
    const std::vector<Case> cases = {
        {"no token", "", 401, "no_authorization"},
        {"expired token", jwt::sign_hs256(expired_claims, stack->jwt_secret()), 403, "bad_jwt"},
        {"foreign signature", jwt::sign_hs256(expired_claims, std::string(40, 'x')), 403, "bad_jwt"},
    };
    for (const auto& c : cases) {
        CloudAnswer refused = stack->call("GET", "/auth/v1/user", c.token, nullptr, kVersioned);
        EXPECT_EQ(refused.status, c.status) << c.name;
        EXPECT_EQ(refused.body["code"], c.code) << c.name;
    }
}

TEST_F(AuthApiTest, RefreshTokensAreSingleUse) {
    json session = stack->sign_up(fresh_email());
    std::string first = session["refresh_token"];
    CloudAnswer rotated = grant("refresh_token", {{"refresh_token", first}});
    ASSERT_EQ(rotated.status, 200) << rotated.text;
    std::string second = rotated.body["refresh_token"];
    // Each refresh hands out a new token for the same user and spends the one it was given.
    EXPECT_NE(second, first);
    EXPECT_EQ(rotated.body["user"]["id"], session["user"]["id"]);

    // The first token was spent by the refresh above, so the refusal says "already used", unlike
    // the "not found" given for a token the emulator never issued.
    CloudAnswer replay = grant("refresh_token", {{"refresh_token", first}});
    EXPECT_EQ(replay.status, 400);
    EXPECT_EQ(replay.body["code"], "refresh_token_already_used");
    EXPECT_EQ(replay.body["message"], "Invalid Refresh Token: Already Used");
    // A replayed token is taken for a stolen one: the whole session's tokens are spent with it.
    EXPECT_EQ(grant("refresh_token", {{"refresh_token", second}}).body["code"], "refresh_token_already_used");
}

TEST_F(AuthApiTest, LogoutEndsTheSession) {
    json session = stack->sign_up(fresh_email());
    std::string token = session["access_token"];
    // Runs while the session is alive. The refused scope must not end it, as the logout below
    // needs the same token to be accepted.
    CloudAnswer bad_scope = stack->call("POST", "/auth/v1/logout?scope=everything", token, nullptr, kVersioned);
    EXPECT_EQ(bad_scope.status, 400);
    CloudAnswer out = stack->call("POST", "/auth/v1/logout", token, nullptr, kVersioned);
    EXPECT_EQ(out.status, 204);
    // The token is still correctly signed and within its 120 seconds, so this refusal comes from
    // looking up the session and not from the token itself.
    EXPECT_EQ(stack->call("GET", "/auth/v1/user", token, nullptr, kVersioned).body["code"], "session_not_found");
    // After a logout the refresh token is unknown, where a replayed one would be reported as
    // already used.
    EXPECT_EQ(grant("refresh_token", {{"refresh_token", session["refresh_token"]}}).body["code"],
              "refresh_token_not_found");
}

TEST_F(AuthApiTest, BrowserSignInWithPkce) {
    std::string verifier = jwt::random_hex(56);
    // Only this hash goes into the browser's address. The verifier stays with the caller until the
    // exchange, where it proves that the same party started the sign-in.
    std::string challenge = jwt::s256_challenge(verifier);
    std::string query =
        "provider=google&redirect_to=http%3A%2F%2Flocalhost%3A8765%2Fauth%2Fcallback&flow_type=pkce"
        "&code_challenge=" +
        challenge + "&code_challenge_method=s256";
    std::string landing = browser_sign_in(query);
    std::string prefix = std::string(kRedirect) + "?code=";
    // rfind from position 0 tests for a prefix. It has to be an ASSERT, because cutting the code
    // out of a shorter address would throw.
    ASSERT_EQ(landing.rfind(prefix, 0), 0u) << landing;
    std::string code = landing.substr(prefix.size());

    // A wrong verifier must not use up the code: the exchange right after it sends the same code
    // with the right verifier and succeeds.
    CloudAnswer wrong = grant("pkce", {{"auth_code", code}, {"code_verifier", verifier + "0"}});
    EXPECT_EQ(wrong.status, 400);
    EXPECT_EQ(wrong.body["code"], "bad_code_verifier");
    CloudAnswer session = grant("pkce", {{"auth_code", code}, {"code_verifier", verifier}});
    ASSERT_EQ(session.status, 200) << session.text;
    // These details come from the test provider's fixed user, not from anything this test signed
    // up.
    EXPECT_EQ(session.body["user"]["email"], "oauth.user@example.test");
    EXPECT_EQ(session.body["user"]["app_metadata"]["provider"], "google");
    EXPECT_EQ(session.body["user"]["user_metadata"]["full_name"], "OAuth Test User");
    // Success does use up the code, and a second try gets the same 404 as a code that never
    // existed.
    CloudAnswer again = grant("pkce", {{"auth_code", code}, {"code_verifier", verifier}});
    EXPECT_EQ(again.status, 404);
    EXPECT_EQ(again.body["code"], "flow_state_not_found");

    // A code exchanged after the flow state's lifetime is refused.
    std::string late = browser_sign_in(query);
    // Ages the stored flow state by an hour instead of waiting for it to run out. The update has
    // no condition, so it touches every flow state in the shared database.
    stack->database().exec("UPDATE auth.flow_state SET created_at = now() - interval '1 hour'");
    // An expired code has its own answer, 422, apart from the 404 for unknown or used ones.
    CloudAnswer expired = grant("pkce", {{"auth_code", late.substr(prefix.size())}, {"code_verifier", verifier}});
    EXPECT_EQ(expired.status, 422);
    EXPECT_EQ(expired.body["code"], "flow_state_expired");
}

TEST_F(AuthApiTest, AuthorizeChecksProviderPkceAndRedirect) {
    std::string challenge = jwt::s256_challenge("verifier");
    struct Case {
        std::string name, query, code;
    };
    // "abc" has a method but only 3 characters, under PKCE's minimum of 43. The unknown provider
    // comes with a sound challenge, so the name alone causes its refusal.
    const std::vector<Case> cases = {
        {"unknown provider", "provider=myspace&code_challenge=" + challenge + "&code_challenge_method=s256",
         "validation_failed"},
        {"challenge without method", "provider=apple&code_challenge=" + challenge, "validation_failed"},
        {"short challenge", "provider=apple&code_challenge=abc&code_challenge_method=s256", "validation_failed"},
    };
    for (const auto& c : cases) {
        // A bad request is answered directly with 400 and not by a redirect, so the error can be
        // read from this first answer.
        CloudAnswer answer = stack->raw_call("GET", "/auth/v1/authorize?" + c.query, {}, kVersioned);
        EXPECT_EQ(answer.status, 400) << c.name;
        EXPECT_EQ(answer.body["code"], c.code) << c.name;
    }
    // A redirect outside loopback and the site is replaced by the site, as GoTrue does.
    std::string landing =
        browser_sign_in("provider=apple&redirect_to=https%3A%2F%2Fevil.example%2F&code_challenge=" + challenge +
                        "&code_challenge_method=s256");
    // The site's own address lies outside /auth/v1/, so browser_sign_in stops there. The code
    // follows the bare address, with nothing left of the requested one.
    EXPECT_EQ(landing.rfind(stack->url() + "?code=", 0), 0u) << landing;
}

TEST_F(AuthApiTest, GatewayWantsTheProjectKey) {
    // raw_call sends just what is listed here, so the request really goes without a key.
    CloudAnswer missing = stack->raw_call("GET", "/rest/v1/email_flags", {}, {});
    EXPECT_EQ(missing.status, 401);
    EXPECT_EQ(missing.body["message"], "No API key found in request");
    // The gateway checks the key before the sign-in is looked at: the empty body would otherwise
    // give an error about the credentials.
    CloudAnswer wrong = stack->raw_call("POST", "/auth/v1/token?grant_type=password", "{}", {{"apikey", "guess"}});
    EXPECT_EQ(wrong.status, 401);
    EXPECT_EQ(wrong.body["message"], "Invalid API key");
    // The key may also come as a query parameter. 42501 is PostgreSQL's code for insufficient
    // privilege, so the request did get as far as the database.
    CloudAnswer by_query = stack->raw_call("GET", "/rest/v1/email_flags?apikey=" + stack->key(), {}, {});
    EXPECT_EQ(by_query.body["code"], "42501");  // past the gateway, refused by the table grants
}

// A project that wants confirmed addresses: sign-up answers the bare user, password sign-in waits
// for the confirmation, and a taken address is not revealed.
TEST(ConfirmationRequiredTest, SignUpWaitsForConfirmation) {
    // A separate emulator, because the option applies to the whole instance and the suite's shared
    // one confirms addresses by itself.
    CloudEmulatorStack stack({"--no-autoconfirm"});
    json body = {{"email", "confirm-me@example.test"}, {"password", "correct horse"}};
    CloudAnswer signed_up = stack.call("POST", "/auth/v1/signup", {}, body, kVersioned);
    ASSERT_EQ(signed_up.status, 200) << signed_up.text;
    // No session is given yet, so the user's fields are at the top level of the body and not under
    // `user`.
    EXPECT_FALSE(signed_up.body.contains("access_token"));
    EXPECT_EQ(signed_up.body["email"], "confirm-me@example.test");
    EXPECT_TRUE(signed_up.body["confirmation_sent_at"].is_string());
    EXPECT_FALSE(signed_up.body.contains("email_confirmed_at"));

    // Sends the same address and password as the sign-up, so the missing confirmation is the one
    // thing in the way.
    CloudAnswer signed_in = stack.call("POST", "/auth/v1/token?grant_type=password", {}, body, kVersioned);
    EXPECT_EQ(signed_in.status, 400);
    EXPECT_EQ(signed_in.body["code"], "email_not_confirmed");
    EXPECT_EQ(signed_in.body["message"], "Email not confirmed");

    // With automatic confirmation a taken address gets 422 and user_already_exists. Here it gets a
    // 200 that looks like a new sign-up; the different id and the empty identities are the signs
    // that no second account is behind it.
    CloudAnswer again = stack.call("POST", "/auth/v1/signup", {}, body, kVersioned);
    EXPECT_EQ(again.status, 200);
    EXPECT_NE(again.body["id"], signed_up.body["id"]);
    EXPECT_EQ(again.body["identities"], json::array());
}

}  // namespace
}  // namespace quillory::testing
