/*
 * Serves the emulated auth endpoints: each route runs under the database connection's lock, checks
 * its input, works on the auth tables and answers in GoTrue's JSON shapes. Password sign-in and
 * sign-up go straight to accounts::issue_session, while a browser sign-in spans several requests
 * tied together by one auth.flow_state row. For that flow, authorize inserts the row,
 * provider_sign_in bounces the browser on, and callback attaches a user; with PKCE, pkce_grant
 * then trades the code for a session, otherwise callback hands out the tokens itself. The user and
 * logout handlers first pass through authenticate, which ties a token to a live auth.sessions row.
 */
#include "auth_api.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <regex>

#include "auth_accounts.h"
#include "http_util.h"
#include "jwt.h"

namespace quillory::cloud_emulator {
namespace {

// Read by send_error to pick the error shape and echoed back on each response by the wrapper in
// mount.
constexpr const char* kVersionHeader = "X-Supabase-Api-Version";

// GoTrue's two error shapes: auth-js sends the API version header and gets {code, message};
// without it the older {code: <status>, error_code, msg} comes back.
void send_error(const httplib::Request& request, httplib::Response& response, int status, const std::string& code,
                const std::string& message, const json& extra = json::object()) {
    json body;
    // The version is an ISO date, so plain string comparison orders it correctly: "2024-01-01" and
    // later get the newer shape, "2023-12-31" the older one.
    if (request.has_header(kVersionHeader) && request.get_header_value(kVersionHeader) >= "2024-01-01") {
        body = {{"code", code}, {"message", message}};
    } else {
        body = {{"code", status}, {"error_code", code}, {"msg", message}};
        response.set_header("x-sb-error-code", code);
    }
    // Extra keys land at the top level of either shape and replace a key of the same name.
    for (const auto& [key, value] : extra.items()) body[key] = value;
    send_json(response, status, body);
}

// When this returns nullopt the 400 has already been sent, so the caller just returns. An empty
// body counts as {}, which leaves the caller's own checks to report the missing fields; valid JSON
// that is not an object, such as [1], is refused like broken JSON.
std::optional<json> parse_body(const httplib::Request& request, httplib::Response& response) {
    json body = json_util::parse_or_discarded(request.body.empty() ? "{}" : request.body);
    if (!body.is_object()) {
        send_error(request, response, 400, "bad_json", "Could not parse request body as JSON");
        return std::nullopt;
    }
    return body;
}

bool valid_email(const std::string& email) {
    static const std::regex pattern(R"(^[^\s@]+@[^\s@]+\.[^\s@]+$)");
    return email.size() <= 255 && std::regex_match(email, pattern);
}

std::string lower(std::string text) {
    // The parameter is unsigned char because std::tolower is undefined for negative values, which
    // plain char can hold for non-ASCII bytes.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// The lower bound fits an S256 challenge: a 32-byte digest in unpadded base64url takes 43
// characters (256 bits / 6, rounded up).
bool valid_challenge(const std::string& challenge) {
    static const std::regex pattern(R"(^[A-Za-z0-9._~-]{43,128}$)");
    return std::regex_match(challenge, pattern);
}

// Both PKCE keys or neither; a method GoTrue knows and a well-formed challenge. Empty when fine.
std::string pkce_problem(const std::string& challenge, const std::string& method) {
    // The two emptiness tests differ exactly when one of the pair is missing. With both empty the
    // next line reports no problem, and callback later reads the empty challenge as the implicit
    // flow.
    if (challenge.empty() != method.empty()) return "PKCE flow requires code_challenge_method and code_challenge";
    if (challenge.empty()) return {};
    if (lower(method) != "s256" && lower(method) != "plain") return "code challenge method not supported";
    if (!valid_challenge(challenge)) return "code challenge has to be between 43 and 128 characters";
    return {};
}

bool is_loopback_http(const std::string& url) {
    static const std::regex pattern(R"(^https?://(localhost|127\.0\.0\.1|\[::1\])(:\d+)?(/.*)?$)");
    return std::regex_match(url, pattern);
}

std::string with_query(const std::string& url, const std::string& query) {
    size_t hash = url.find('#');
    std::string base = url.substr(0, hash);
    return base + (base.find('?') == std::string::npos ? "?" : "&") + query;
}

}  // namespace

// Registered handlers keep this object's pointer, so it has to outlive the server's request
// handling.
void AuthApi::mount(httplib::Server& server) {
    // Adapts a member function to an httplib handler and gives all routes the same frame: version
    // echo, connection lock, and a 500 for an escaped exception.
    auto bind = [this](void (AuthApi::*method)(const httplib::Request&, httplib::Response&)) {
        return [this, method](const httplib::Request& request, httplib::Response& response) {
            if (request.has_header(kVersionHeader))
                response.set_header(kVersionHeader, request.get_header_value(kVersionHeader));
            // Held until the handler returns, including its error path. The accounts functions
            // expect their caller to hold the connection, and a handler's successive statements
            // must not interleave with another request's on the same connection.
            auto lock = m_db.lock();
            try {
                (this->*method)(request, response);
            } catch (const std::exception& error) {
                // The detail goes to stderr only; the client gets a generic message. Exceptions
                // from the handlers' unchecked value() and get calls also end here.
                fprintf(stderr, "auth: %s %s failed: %s\n", request.method.c_str(), request.path.c_str(), error.what());
                send_error(request, response, 500, "unexpected_failure",
                           "Unexpected failure, please check server logs for more information");
            }
        };
    };
    server.Post("/auth/v1/signup", bind(&AuthApi::signup));
    server.Post("/auth/v1/token", bind(&AuthApi::token));
    server.Get("/auth/v1/authorize", bind(&AuthApi::authorize));
    server.Get("/auth/v1/test-provider/authorize", bind(&AuthApi::provider_sign_in));
    server.Get("/auth/v1/callback", bind(&AuthApi::callback));
    server.Get("/auth/v1/user", bind(&AuthApi::user));
    server.Post("/auth/v1/logout", bind(&AuthApi::logout));
}

void AuthApi::signup(const httplib::Request& request, httplib::Response& response) {
    auto body = parse_body(request, response);
    if (!body) return;
    std::string email = lower(json_util::string_or(*body, "email"));
    std::string password = json_util::string_or(*body, "password");
    std::string problem = pkce_problem(json_util::string_or(*body, "code_challenge"),
                                       json_util::string_or(*body, "code_challenge_method"));
    if (!problem.empty()) return send_error(request, response, 400, "validation_failed", problem);
    if (email.empty())
        return send_error(request, response, 400, "validation_failed", "To signup, please provide your email");
    if (!valid_email(email))
        return send_error(request, response, 400, "validation_failed",
                          "Unable to validate email address: invalid format");
    // size() counts bytes, so non-ASCII characters count more than once. The extra object adds a
    // weak_password entry with the reasons beside the usual error fields.
    if (password.size() < 6)
        return send_error(request, response, 422, "weak_password", "Password should be at least 6 characters.",
                          {{"weak_password", {{"reasons", json::array({"length"})}}}});
    // A data value that is missing or not an object is treated as empty metadata rather than as an
    // error.
    json metadata = body->contains("data") && (*body)["data"].is_object() ? (*body)["data"] : json::object();

    PgResult existing = m_db.exec("SELECT id FROM auth.users WHERE email = $1", {email});
    if (existing.rows() > 0) {
        if (m_settings.autoconfirm)
            return send_error(request, response, 422, "user_already_exists", "User already registered");
        // Without auto-confirmation GoTrue does not reveal that the address is taken.
        json user = accounts::user_json(m_db, existing.text(0, 0)).value_or(json::object());
        // The answer has the form of a new sign-up, with a random id that belongs to no row and an
        // empty identities list; nothing is inserted on this path.
        user["id"] = m_db.exec("SELECT gen_random_uuid()::text").text(0, 0);
        user["identities"] = json::array();
        return send_json(response, 200, user);
    }
    // $4 sets exactly one of the two timestamps: "t" fills email_confirmed_at and leaves
    // confirmation_sent_at NULL, "f" does the reverse. password_grant later reads
    // email_confirmed_at to decide whether sign-in is allowed.
    PgResult created = m_db.exec(
        "INSERT INTO auth.users (email, encrypted_password, raw_app_meta_data, raw_user_meta_data, email_confirmed_at, "
        "confirmation_sent_at) VALUES ($1, $2, '{\"provider\":\"email\",\"providers\":[\"email\"]}', $3::jsonb, "
        "CASE WHEN $4::boolean THEN now() END, CASE WHEN NOT $4::boolean THEN now() END) RETURNING id",
        {email, accounts::hash_password(password), json_util::dump_compact(metadata),
         m_settings.autoconfirm ? "t" : "f"});
    std::string user_id = created.text(0, 0);
    // The metadata goes in first so that the real email and sub overwrite any keys of those names
    // the caller supplied.
    json identity_data = metadata;
    identity_data["email"] = email;
    identity_data["sub"] = user_id;
    // For the email provider the user's own id doubles as provider_id, hence user_id twice in the
    // parameters.
    m_db.exec(
        "INSERT INTO auth.identities (provider_id, user_id, identity_data, provider) VALUES ($1, $2::uuid, $3::jsonb, "
        "'email')",
        {user_id, user_id, json_util::dump_compact(identity_data)});
    // An unconfirmed account gets the bare user object and no tokens; only the auto-confirmed path
    // opens a session.
    if (!m_settings.autoconfirm) return send_json(response, 200, accounts::user_json(m_db, user_id).value());
    send_json(response, 200, accounts::issue_session(m_db, m_settings, user_id, "password"));
}

void AuthApi::token(const httplib::Request& request, httplib::Response& response) {
    auto body = parse_body(request, response);
    if (!body) return;
    // The grant comes from the query string while its fields come from the JSON body. The body is
    // parsed first, so broken JSON is reported before an unknown grant.
    std::string grant = query_value(request, "grant_type");
    if (grant == "password") return password_grant(request, response, *body);
    if (grant == "refresh_token") return refresh_grant(request, response, *body);
    if (grant == "pkce") return pkce_grant(request, response, *body);
    send_error(request, response, 400, "invalid_credentials", "unsupported_grant_type");
}

void AuthApi::password_grant(const httplib::Request& request, httplib::Response& response, const json& body) {
    std::string email = lower(json_util::string_or(body, "email"));
    std::string password = json_util::string_or(body, "password");
    // The coalesce turns a NULL password, as an account without one may have, into empty text.
    // PostgreSQL's text format gives the boolean column as "t" or "f".
    PgResult found = m_db.exec(
        "SELECT id, coalesce(encrypted_password, ''), email_confirmed_at IS NOT NULL FROM auth.users WHERE email = $1",
        {email});
    // An unknown address and a wrong password get the same answer. The confirmation test comes
    // after this one, so only someone who knows the password learns that the account is
    // unconfirmed.
    if (found.rows() == 0 || !accounts::password_matches(password, found.text(0, 1)))
        return send_error(request, response, 400, "invalid_credentials", "Invalid login credentials");
    if (found.text(0, 2) != "t")
        return send_error(request, response, 400, "email_not_confirmed", "Email not confirmed");
    send_json(response, 200, accounts::issue_session(m_db, m_settings, found.text(0, 0), "password"));
}

// Refresh tokens are single use: the first use rotates to a new one; presenting a spent one again
// is treated as theft, as GoTrue does, and ends the whole session.
void AuthApi::refresh_grant(const httplib::Request& request, httplib::Response& response, const json& body) {
    std::string token = json_util::string_or(body, "refresh_token");
    if (token.empty()) return send_error(request, response, 400, "validation_failed", "Refresh token is not valid");
    PgTransaction transaction(m_db, false);
    // FOR UPDATE keeps the row locked until the transaction ends, so another connection trying to
    // rotate the same token has to wait.
    PgResult found =
        m_db.exec("SELECT user_id, session_id, revoked FROM auth.refresh_tokens WHERE token = $1 FOR UPDATE", {token});
    if (found.rows() == 0)
        return send_error(request, response, 400, "refresh_token_not_found",
                          "Invalid Refresh Token: Refresh Token Not Found");
    std::string user_id = found.text(0, 0), session_id = found.text(0, 1);
    if (found.text(0, 2) == "t") {
        // Revokes the successors too: if A was rotated to B and A turns up again, B stops working
        // as well. The commit must come before the error answer, because this write has to last
        // although the request fails.
        m_db.exec("UPDATE auth.refresh_tokens SET revoked = true WHERE session_id = $1::uuid", {session_id});
        transaction.commit();
        return send_error(request, response, 400, "refresh_token_already_used", "Invalid Refresh Token: Already Used");
    }
    // The new token keeps the user and session ids and records the old one as its parent. Spending
    // the old token and inserting the new one share the transaction, so neither takes effect
    // alone.
    std::string next = jwt::random_hex(16);
    m_db.exec("UPDATE auth.refresh_tokens SET revoked = true WHERE token = $1", {token});
    m_db.exec(
        "INSERT INTO auth.refresh_tokens (token, user_id, session_id, parent) VALUES ($1, $2::uuid, $3::uuid, $4)",
        {next, user_id, session_id, token});
    json session = accounts::session_response(m_db, m_settings, user_id, session_id, next, "token_refresh");
    // Committed before sending, so the client never receives a refresh token whose row was not
    // stored.
    transaction.commit();
    send_json(response, 200, session);
}

void AuthApi::pkce_grant(const httplib::Request& request, httplib::Response& response, const json& body) {
    std::string code = json_util::string_or(body, "auth_code");
    std::string verifier = json_util::string_or(body, "code_verifier");
    if (code.empty() || verifier.empty())
        return send_error(request, response, 400, "validation_failed",
                          "invalid request: both auth code and code verifier should be non-empty");
    // Finds only flows that callback has completed (user_id set) and that began with a challenge.
    // The age test runs in SQL, so created_at is measured by the database's clock; a flow exactly
    // as old as the limit already counts as expired.
    PgResult flow = m_db.exec(
        "SELECT id, user_id, code_challenge, code_challenge_method, created_at > now() - make_interval(secs => $2) "
        "FROM auth.flow_state WHERE auth_code = $1 AND user_id IS NOT NULL AND code_challenge <> ''",
        {code, std::to_string(m_settings.flow_state_ttl.count())});
    if (flow.rows() == 0)
        return send_error(request, response, 404, "flow_state_not_found",
                          "invalid flow state, no valid flow state found");
    if (flow.text(0, 4) != "t") {
        // Removing the row means that a second try with this code gets the 404 above instead of
        // 422.
        m_db.exec("DELETE FROM auth.flow_state WHERE id = $1::uuid", {flow.text(0, 0)});
        return send_error(request, response, 422, "flow_state_expired", "invalid flow state, flow state has expired");
    }
    std::string challenge = flow.text(0, 2);
    // With s256 the stored challenge is the verifier's hash, so the verifier is hashed before
    // comparing; with plain the two are the same text. The literal is lower case because authorize
    // stores the method that way.
    std::string expected = flow.text(0, 3) == "s256" ? jwt::s256_challenge(verifier) : verifier;
    // Sizes are compared first because CRYPTO_memcmp reads the same number of bytes from both
    // buffers. It takes the same time wherever the first difference lies, unlike an ordinary
    // string comparison.
    if (expected.size() != challenge.size() || CRYPTO_memcmp(expected.data(), challenge.data(), expected.size()) != 0)
        return send_error(request, response, 400, "bad_code_verifier",
                          "code challenge does not match previously saved code verifier");
    // Deleted before the session is issued, which makes the code single use: presenting it again
    // finds no row.
    m_db.exec("DELETE FROM auth.flow_state WHERE id = $1::uuid", {flow.text(0, 0)});
    send_json(response, 200, accounts::issue_session(m_db, m_settings, flow.text(0, 1), "oauth"));
}

// Stands in for the provider's consent page: the browser arrives with the flow's state, and the
// test provider signs in its configured user at once and sends the browser back to /callback.
void AuthApi::authorize(const httplib::Request& request, httplib::Response& response) {
    std::string provider = query_value(request, "provider");
    const auto& providers = m_settings.oauth_providers;
    if (std::find(providers.begin(), providers.end(), provider) == providers.end())
        return send_error(request, response, 400, "validation_failed",
                          "Unsupported provider: provider " + provider + " could not be found");
    std::string challenge = query_value(request, "code_challenge");
    // Normalised before it is stored, since pkce_grant compares the stored value with "s256"
    // exactly; an "S256" kept as sent would be treated as plain.
    std::string method = lower(query_value(request, "code_challenge_method"));
    std::string problem = pkce_problem(challenge, method);
    if (!problem.empty()) return send_error(request, response, 400, "validation_failed", problem);
    // The row's id becomes the state that travels through the browser. The auth_code is created
    // now but stays in the database until callback releases it. The redirect target is settled
    // before it is stored, so callback can use it as it stands.
    PgResult flow = m_db.exec(
        "INSERT INTO auth.flow_state (auth_code, code_challenge, code_challenge_method, provider_type, redirect_to) "
        "VALUES (gen_random_uuid()::text, $1, $2, $3, $4) RETURNING id",
        {challenge, method, provider, accepted_redirect(query_value(request, "redirect_to"))});
    response.set_redirect(m_settings.base_url + "/auth/v1/test-provider/authorize?state=" + flow.text(0, 0), 302);
}

void AuthApi::provider_sign_in(const httplib::Request& request, httplib::Response& response) {
    // This code only gives the callback URL its usual form: callback finds the flow by state
    // alone, and the code exchanged in pkce_grant is the row's auth_code.
    std::string code = jwt::random_hex(16);
    response.set_redirect(
        m_settings.base_url + "/auth/v1/callback?code=" + code + "&state=" + url_encode(query_value(request, "state")),
        302);
}

void AuthApi::callback(const httplib::Request& request, httplib::Response& response) {
    std::string state = query_value(request, "state");
    // Tested before the query because casting malformed text to uuid raises a database error,
    // which would surface as a 500. Only lower case is accepted, the form in which PostgreSQL
    // prints the id that authorize put in the URL.
    static const std::regex uuid(R"(^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$)");
    // A malformed state runs a query that returns no rows and so shares the 404 with an unknown
    // one. The user_id IS NULL condition stops a PKCE flow from being completed twice.
    PgResult flow = std::regex_match(state, uuid)
                        ? m_db.exec(
                              "SELECT auth_code, code_challenge, provider_type, redirect_to FROM auth.flow_state "
                              "WHERE id = $1::uuid AND user_id IS NULL",
                              {state})
                        : m_db.exec("SELECT NULL WHERE false");
    if (flow.rows() == 0)
        return send_error(request, response, 404, "flow_state_not_found",
                          "invalid flow state, no valid flow state found");
    std::string user_id = accounts::provision_oauth_user(m_db, m_settings, flow.text(0, 2));
    std::string redirect_to = flow.text(0, 3);
    if (!flow.text(0, 1).empty()) {
        // Setting user_id makes the row visible to pkce_grant and closes it to a repeated
        // callback. The tokens are not in this redirect; the client must still present its
        // verifier.
        m_db.exec("UPDATE auth.flow_state SET user_id = $1::uuid WHERE id = $2::uuid", {user_id, state});
        return response.set_redirect(with_query(redirect_to, "code=" + url_encode(flow.text(0, 0))), 302);
    }
    // Implicit flow: no challenge was given, so the tokens travel in the fragment.
    m_db.exec("DELETE FROM auth.flow_state WHERE id = $1::uuid", {state});
    json session = accounts::issue_session(m_db, m_settings, user_id, "oauth");
    std::string fragment = "access_token=" + url_encode(session["access_token"].get<std::string>()) +
                           "&token_type=bearer&expires_in=" + std::to_string(session["expires_in"].get<long long>()) +
                           "&expires_at=" + std::to_string(session["expires_at"].get<long long>()) +
                           "&refresh_token=" + url_encode(session["refresh_token"].get<std::string>()) +
                           "&provider_token=&sb=";
    response.set_redirect(redirect_to.substr(0, redirect_to.find('#')) + "#" + fragment, 302);
}

void AuthApi::user(const httplib::Request& request, httplib::Response& response) {
    auto claims = authenticate(request, response);
    if (!claims) return;
    auto user = accounts::user_json(m_db, json_util::string_or(*claims, "sub"));
    // Reached when the token itself verifies but its user is gone from the database.
    if (!user) return send_error(request, response, 403, "user_not_found", "User from sub claim in JWT does not exist");
    send_json(response, 200, *user);
}

void AuthApi::logout(const httplib::Request& request, httplib::Response& response) {
    // The scope is checked before the token, so an unsupported one gives 400 even to a caller who
    // is not signed in.
    std::string scope = query_value(request, "scope");
    if (scope.empty()) scope = "global";
    if (scope != "global" && scope != "local" && scope != "others")
        return send_error(request, response, 400, "validation_failed", "Unsupported logout scope \"" + scope + "\"");
    auto claims = authenticate(request, response);
    if (!claims) return;
    std::string user_id = json_util::string_or(*claims, "sub");
    std::string session_id = json_util::string_or(*claims, "session_id");
    // Deleting the session row also stops its unexpired access tokens, because authenticate looks
    // the row up on each call.
    if (scope == "global")
        m_db.exec("DELETE FROM auth.sessions WHERE user_id = $1::uuid", {user_id});
    else if (scope == "local")
        m_db.exec("DELETE FROM auth.sessions WHERE id::text = $1", {session_id});
    else
        m_db.exec("DELETE FROM auth.sessions WHERE user_id = $1::uuid AND id::text <> $2", {user_id, session_id});
    response.status = 204;
}

std::optional<json> AuthApi::authenticate(const httplib::Request& request, httplib::Response& response) {
    auto token = bearer_token(request);
    // No token gives 401; a token that is present but unusable gives 403 below.
    if (!token || token->empty()) {
        send_error(request, response, 401, "no_authorization", "This endpoint requires a valid Bearer token");
        return std::nullopt;
    }
    jwt::Verified verified = jwt::verify_hs256(*token, m_settings.jwt_secret);
    const char* problem = nullptr;
    switch (verified.verdict) {
        case jwt::Verdict::valid:
            break;
        case jwt::Verdict::expired:
            problem = "invalid JWT: unable to parse or verify signature, token has invalid claims: token is expired";
            break;
        case jwt::Verdict::bad_signature:
            problem =
                "invalid JWT: unable to parse or verify signature, token signature is invalid: signature is invalid";
            break;
        case jwt::Verdict::malformed:
            problem = "invalid JWT: unable to parse or verify signature, token is malformed";
            break;
    }
    // A good signature is not enough. The publishable key is signed with the same secret but has
    // no sub claim, so sending it as the bearer token ends here.
    if (problem == nullptr && json_util::string_or(verified.claims, "sub").empty())
        problem = "invalid claim: missing sub claim";
    if (problem != nullptr) {
        send_error(request, response, 403, "bad_jwt", problem);
        return std::nullopt;
    }
    std::string session_id = json_util::string_or(verified.claims, "session_id");
    // A signature stays valid until expiry, so this lookup is what makes logout take effect at
    // once. A token without a session_id claim skips it.
    if (!session_id.empty() && m_db.exec("SELECT 1 FROM auth.sessions WHERE id::text = $1", {session_id}).rows() == 0) {
        send_error(request, response, 403, "session_not_found", "Session from session_id claim in JWT does not exist");
        return std::nullopt;
    }
    return verified.claims;
}

// GoTrue silently replaces a redirect it does not accept by the site URL.
std::string AuthApi::accepted_redirect(const std::string& requested) const {
    // base_url is known only once Emulator::bind has run; m_settings is a reference, so the value
    // is read afresh for each request.
    std::string site = m_settings.site_url.empty() ? m_settings.base_url : m_settings.site_url;
    if (requested.empty()) return site;
    if (is_loopback_http(requested) || requested.rfind(site, 0) == 0) return requested;
    for (const auto& prefix : m_settings.allowed_redirects)
        if (requested.rfind(prefix, 0) == 0) return requested;
    return site;
}

}  // namespace quillory::cloud_emulator
