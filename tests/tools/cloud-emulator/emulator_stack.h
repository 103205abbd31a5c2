#pragma once

#include <httplib.h>
#include <sys/types.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/text/json_util.h"
#include "pg_client.h"

namespace quillory::testing {

struct CloudAnswer {
    int status = 0;
    json body;
    std::string text;
    httplib::Headers headers;
    std::string header(const std::string& name) const;
};

// A private cloud stack from tools/cloud-emulator/start (PostgreSQL in a temp folder, the prelude,
// the migrations, the emulator), stopped with tools/cloud-emulator/stop when the object goes.
class CloudEmulatorStack {
public:
    explicit CloudEmulatorStack(const std::vector<std::string>& emulator_arguments = {});
    ~CloudEmulatorStack();
    CloudEmulatorStack(const CloudEmulatorStack&) = delete;
    CloudEmulatorStack& operator=(const CloudEmulatorStack&) = delete;

    const std::string& url() const { return m_values.at("QUILLORY_SUPABASE_URL"); }
    const std::string& key() const { return m_values.at("QUILLORY_SUPABASE_KEY"); }
    const std::string& folder() const { return m_values.at("CLOUD_EMULATOR_DIR"); }
    // The PIDs start reported: PostgreSQL's postmaster and the emulator.
    pid_t postgres_pid() const { return std::stoi(m_values.at("CLOUD_EMULATOR_PG_PID")); }
    pid_t emulator_pid() const { return std::stoi(m_values.at("CLOUD_EMULATOR_PID")); }
    // The signing secret this stack was started with, for minting tokens the service never issued.
    const std::string& jwt_secret() const { return m_secret; }
    // A superuser connection to the stack's database.
    cloud_emulator::PgConnection& database();

    // A request with the project key; `token` as bearer when not empty; `body` as JSON when not null.
    CloudAnswer call(const std::string& method, const std::string& path, const std::string& token = {},
                     const json& body = nullptr, const httplib::Headers& headers = {}) const;
    // A request exactly as given (no project key added).
    CloudAnswer raw_call(const std::string& method, const std::string& path, const std::string& body,
                         const httplib::Headers& headers) const;
    // Signs up a fresh address with the given password; the session JSON.
    json sign_up(const std::string& email, const std::string& password = "correct horse") const;

private:
    std::string m_secret;
    std::map<std::string, std::string> m_values;
    std::unique_ptr<cloud_emulator::PgConnection> m_database;
};

}  // namespace quillory::testing
