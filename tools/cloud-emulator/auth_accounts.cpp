/*
 * Handles the accounts and sessions of the emulated auth service on top of the auth tables. A
 * sign-in gets a user id, from provision_oauth_user for a provider login, and passes it to
 * issue_session, which stores the session and refresh token. That in turn calls session_response,
 * which reads the user back through user_json and signs the access token. The password helpers
 * stand apart and work on strings alone, without the database.
 */
#include "auth_accounts.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include "jwt.h"

namespace quillory::cloud_emulator::accounts {
namespace {

// Applies to new hashes only. Each stored hash carries its own count, so changing this value
// leaves existing passwords usable.
constexpr int kIterations = 10000;

// Derives 32 bytes with PBKDF2-HMAC-SHA256 and returns them as 64 lowercase hex digits. The salt
// is used as the characters it consists of and is not decoded from hex, so hashing and checking
// must both pass the same text.
std::string pbkdf2_hex(const std::string& password, const std::string& salt, int iterations) {
    unsigned char out[32];
    PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                      reinterpret_cast<const unsigned char*>(salt.data()), static_cast<int>(salt.size()), iterations,
                      EVP_sha256(), sizeof out, out);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char c : out) {
        // High half first: a byte of 0xAF becomes "a" and then "f".
        hex += kHex[c >> 4];
        hex += kHex[c & 0xF];
    }
    return hex;
}

// Builds the whole user object in the database and returns it as one text column. json_agg over no
// rows gives NULL, hence the coalesce to an empty array for a user without identities. Timestamps
// that are not set come out as JSON null, which user_json removes.
const char* const kUserSql = R"SQL(
SELECT json_build_object(
  'id', u.id, 'aud', u.aud, 'role', u.role, 'email', coalesce(u.email, ''),
  'email_confirmed_at', u.email_confirmed_at, 'phone', '', 'confirmation_sent_at', u.confirmation_sent_at,
  'confirmed_at', u.email_confirmed_at, 'last_sign_in_at', u.last_sign_in_at,
  'app_metadata', u.raw_app_meta_data, 'user_metadata', u.raw_user_meta_data,
  'identities', coalesce((SELECT json_agg(json_build_object(
      'identity_id', i.id, 'id', i.provider_id, 'user_id', i.user_id, 'identity_data', i.identity_data,
      'provider', i.provider, 'last_sign_in_at', i.last_sign_in_at, 'created_at', i.created_at,
      'updated_at', i.updated_at, 'email', i.identity_data ->> 'email') ORDER BY i.created_at)
    FROM auth.identities i WHERE i.user_id = u.id), '[]'::json),
  'created_at', u.created_at, 'updated_at', u.updated_at, 'is_anonymous', false)::text
FROM auth.users u WHERE u.id = $1::uuid
)SQL";

}  // namespace

// The result has four fields split by "$": label, iteration count, salt and hash, as in
// pbkdf2-sha256$10000$salt$hash. password_matches finds them by position, so the two must change
// together.
std::string hash_password(const std::string& password) {
    std::string salt = jwt::random_hex(16);
    return "pbkdf2-sha256$" + std::to_string(kIterations) + "$" + salt + "$" + pbkdf2_hex(password, salt, kIterations);
}

bool password_matches(const std::string& password, const std::string& stored) {
    size_t first = stored.find('$');
    size_t second = stored.find('$', first + 1);
    size_t third = stored.find('$', second + 1);
    // Checking after all three searches is enough: npos + 1 wraps to 0, so a search after a failed
    // one just starts over from the beginning, and the failed position is still caught here.
    if (first == std::string::npos || second == std::string::npos || third == std::string::npos) return false;
    int iterations = std::atoi(stored.substr(first + 1, second - first - 1).c_str());
    // atoi gives 0 for text that is not a number, so a malformed count is refused here and never
    // reaches the key derivation.
    if (iterations <= 0) return false;
    std::string expected = stored.substr(third + 1);
    std::string actual = pbkdf2_hex(password, stored.substr(second + 1, third - second - 1), iterations);
    // The sizes are compared first because CRYPTO_memcmp reads the given length from both buffers.
    // It takes the same time wherever the first difference lies.
    return expected.size() == actual.size() && CRYPTO_memcmp(expected.data(), actual.data(), actual.size()) == 0;
}

// Returns nullopt when no user has this id.
std::optional<json> user_json(PgConnection& db, const std::string& user_id) {
    PgResult result = db.exec(kUserSql, {user_id});
    if (result.rows() == 0) return std::nullopt;
    json user = json_util::parse_or_discarded(result.text(0, 0));
    // Drops top-level nulls, so an unconfirmed user has no email_confirmed_at key at all. It also
    // lets the defaults in session_response apply, since value() falls back only when a key is
    // absent. erase returns the next iterator, so the loop must not advance again after it.
    for (auto it = user.begin(); it != user.end();) it = it->is_null() ? user.erase(it) : std::next(it);
    return user;
}

// Writes nothing to the database, so the session and refresh token must already be stored by the
// caller. An unknown user id does not fail: the user becomes an empty object and the metadata
// claims become empty objects.
json session_response(PgConnection& db, const Settings& settings, const std::string& user_id,
                      const std::string& session_id, const std::string& refresh_token, const std::string& method) {
    json user = user_json(db, user_id).value_or(json::object());
    long long now = jwt::unix_seconds();
    // The lifetime is added to Unix seconds, so its count must be in seconds. With now at 1000 and
    // a lifetime of 3600, both the exp claim and expires_at are 4600.
    long long expires_at = now + settings.access_token_ttl.count();
    json claims = {{"iss", settings.base_url + "/auth/v1"},
                   {"sub", user_id},
                   {"aud", "authenticated"},
                   {"exp", expires_at},
                   {"iat", now},
                   {"email", json_util::string_or(user, "email")},
                   {"phone", ""},
                   {"app_metadata", user.value("app_metadata", json::object())},
                   {"user_metadata", user.value("user_metadata", json::object())},
                   {"role", "authenticated"},
                   {"aal", "aal1"},
                   {"amr", json::array({{{"method", method}, {"timestamp", now}}})},
                   {"session_id", session_id},
                   {"is_anonymous", false}};
    return json{{"access_token", jwt::sign_hs256(claims, settings.jwt_secret)},
                {"token_type", "bearer"},
                {"expires_in", settings.access_token_ttl.count()},
                {"expires_at", expires_at},
                {"refresh_token", refresh_token},
                {"user", user}};
}

json issue_session(PgConnection& db, const Settings& settings, const std::string& user_id, const std::string& method) {
    // The session row comes first because the database generates its id, which the refresh token
    // row and the session_id claim both need.
    PgResult session = db.exec("INSERT INTO auth.sessions (user_id) VALUES ($1::uuid) RETURNING id", {user_id});
    std::string session_id = session.text(0, 0);
    std::string refresh_token = jwt::random_hex(16);
    db.exec("INSERT INTO auth.refresh_tokens (token, user_id, session_id) VALUES ($1, $2::uuid, $3::uuid)",
            {refresh_token, user_id, session_id});
    // Must run before session_response, which reads the user again; otherwise the reply would
    // carry the previous last_sign_in_at.
    db.exec("UPDATE auth.users SET last_sign_in_at = now(), updated_at = now() WHERE id = $1::uuid", {user_id});
    return session_response(db, settings, user_id, session_id, refresh_token, method);
}

// Creates or reuses the account for the configured email and returns its id. Repeated calls with
// one provider reach the same user and identity, since both inserts turn into updates on conflict.
std::string provision_oauth_user(PgConnection& db, const Settings& settings, const std::string& provider) {
    json metadata = {{"email", settings.oauth_email},
                     {"email_verified", true},
                     {"full_name", settings.oauth_full_name},
                     {"name", settings.oauth_full_name},
                     {"avatar_url", settings.base_url + "/auth/v1/test-provider/avatar.png"},
                     {"provider_id", "test-" + provider},
                     {"sub", "test-" + provider}};
    std::string text = json_util::dump_compact(metadata);
    // For an existing email only the providers list and updated_at change; the stored user
    // metadata and the original provider stay. DISTINCT keeps the list free of repeats: ["email"]
    // plus "x" gives both, and a second "x" adds nothing. The ::text casts are needed because
    // jsonb_build_object accepts any type, so PostgreSQL cannot infer the parameter's type.
    PgResult user = db.exec(
        "INSERT INTO auth.users (email, email_confirmed_at, raw_app_meta_data, raw_user_meta_data) "
        "VALUES ($1, now(), jsonb_build_object('provider', $2::text, 'providers', jsonb_build_array($2::text)), "
        "$3::jsonb) "
        "ON CONFLICT (email) DO UPDATE SET raw_app_meta_data = jsonb_set(auth.users.raw_app_meta_data, '{providers}', "
        "  (SELECT jsonb_agg(DISTINCT p) FROM jsonb_array_elements_text(coalesce(auth.users.raw_app_meta_data -> "
        "  'providers', '[]') || jsonb_build_array($2::text)) p)), updated_at = now() RETURNING id",
        {settings.oauth_email, provider, text});
    std::string user_id = user.text(0, 0);
    // Runs second because the identity needs the user id. A later sign-in refreshes the timestamps
    // but keeps the identity_data from the first one.
    db.exec(
        "INSERT INTO auth.identities (provider_id, user_id, identity_data, provider, last_sign_in_at) "
        "VALUES ($1, $2::uuid, $3::jsonb, $4, now()) ON CONFLICT (provider_id, provider) "
        "DO UPDATE SET last_sign_in_at = now(), updated_at = now()",
        {"test-" + provider, user_id, text, provider});
    return user_id;
}

}  // namespace quillory::cloud_emulator::accounts
