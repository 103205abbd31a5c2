#pragma once

#include <optional>
#include <string>

#include "engine/text/json_util.h"
#include "pg_client.h"
#include "settings.h"

namespace quillory::cloud_emulator::accounts {

// Salted PBKDF2-SHA256; the stored form names its parameters.
std::string hash_password(const std::string& password);
bool password_matches(const std::string& password, const std::string& stored);

// The user object GoTrue returns (absent optional fields left out). Caller holds the connection.
std::optional<json> user_json(PgConnection& db, const std::string& user_id);

// A new session: access token, single-use refresh token and the user. `method` fills amr.
json issue_session(PgConnection& db, const Settings& settings, const std::string& user_id, const std::string& method);
// A session for an existing session id (refresh): same session_id, new tokens.
json session_response(PgConnection& db, const Settings& settings, const std::string& user_id,
                      const std::string& session_id, const std::string& refresh_token, const std::string& method);

// The user the test OAuth provider signs in, created on first use; returns its id.
std::string provision_oauth_user(PgConnection& db, const Settings& settings, const std::string& provider);

}  // namespace quillory::cloud_emulator::accounts
