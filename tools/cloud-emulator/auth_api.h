#pragma once

#include <httplib.h>

#include <optional>

#include "engine/text/json_util.h"

#include "pg_client.h"
#include "settings.h"

namespace quillory::cloud_emulator {

// The GoTrue subset under /auth/v1: sign-up, the password, refresh-token and PKCE grants, the
// browser sign-in through a test OAuth provider, /user and /logout.
class AuthApi {
public:
    AuthApi(PgConnection& db, const Settings& settings) : m_db(db), m_settings(settings) {}
    void mount(httplib::Server& server);

private:
    void signup(const httplib::Request& request, httplib::Response& response);
    void token(const httplib::Request& request, httplib::Response& response);
    void password_grant(const httplib::Request& request, httplib::Response& response, const json& body);
    void refresh_grant(const httplib::Request& request, httplib::Response& response, const json& body);
    void pkce_grant(const httplib::Request& request, httplib::Response& response, const json& body);
    void authorize(const httplib::Request& request, httplib::Response& response);
    void provider_sign_in(const httplib::Request& request, httplib::Response& response);
    void callback(const httplib::Request& request, httplib::Response& response);
    void user(const httplib::Request& request, httplib::Response& response);
    void logout(const httplib::Request& request, httplib::Response& response);

    // The caller's claims from a valid bearer token, or an error answer already sent.
    std::optional<json> authenticate(const httplib::Request& request, httplib::Response& response);
    std::string accepted_redirect(const std::string& requested) const;

    PgConnection& m_db;
    const Settings& m_settings;
};

}  // namespace quillory::cloud_emulator
