#pragma once

#include <map>
#include <memory>
#include <string>

#include "settings.h"

namespace quillory::cloud_emulator {

struct DatabaseAddress {
    std::string host;  // a socket folder or a host name
    std::string port = "5432";
    std::string admin_user = "postgres";
    std::string rest_user = "authenticator";
    std::string database = "postgres";
};

// The whole stand-in: gateway key check, /auth/v1 and /rest/v1 on one loopback port.
class Emulator {
public:
    Emulator(const DatabaseAddress& database, Settings settings);
    ~Emulator();
    // Binds 127.0.0.1:<port> (0: any free port) and fills base_url and publishable_key.
    int bind(int port);
    void serve();
    void stop();
    const Settings& settings() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

// The anon key of a legacy project: an HS256 JWT with role anon, signed with the project secret.
std::string make_publishable_key(const std::string& jwt_secret);

}  // namespace quillory::cloud_emulator
