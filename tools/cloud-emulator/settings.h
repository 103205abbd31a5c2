#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace quillory::cloud_emulator {

// How the emulated project behaves; every time is a setting so tests can pass small values.
struct Settings {
    std::string base_url;                        // http://127.0.0.1:<port>, known once the port is bound
    std::string jwt_secret;                      // signs and verifies every token (the project's JWT secret)
    std::string publishable_key;                 // the anon key: an HS256 JWT with role anon, as legacy projects have
    std::string site_url;                        // where an unacceptable redirect_to falls back to; base_url when empty
    std::vector<std::string> allowed_redirects;  // prefixes accepted besides loopback addresses
    std::chrono::seconds access_token_ttl{3600};
    std::chrono::seconds flow_state_ttl{300};
    // db-max-rows: no read answers more rows than this, whatever limit it asks for (the hosted
    // service's default is 1,000; tests pass small values to reach it with few rows).
    long long max_rows = 1000;
    bool autoconfirm = true;  // sign-up returns a session instead of waiting for a confirmed e-mail
    std::vector<std::string> oauth_providers{"google", "apple"};
    std::string oauth_email = "oauth.user@example.test";  // whom the test provider signs in
    std::string oauth_full_name = "OAuth Test User";
};

}  // namespace quillory::cloud_emulator
