/*
 * Runs a private cloud stack for one test object and gives tests an HTTP client and a database
 * connection to it. The constructor runs the start script and collects the NAME=value lines it
 * prints into m_values, which the accessors, the requests and the destructor all read from.
 * Requests pass from sign_up through call to raw_call, each adding one layer: the sign-up body,
 * then the key and token, then the HTTP exchange itself. The destructor hands the reported folder
 * to the stop script.
 */
#include "emulator_stack.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <stdexcept>

#include "jwt.h"
#include "test_support.h"

namespace quillory::testing {

// Header names are compared without regard to case. With repeated headers the first match wins,
// and an absent header reads the same as an empty one.
std::string CloudAnswer::header(const std::string& name) const {
    for (const auto& [key, value] : headers)
        if (strcasecmp(key.c_str(), name.c_str()) == 0) return value;
    return {};
}

CloudEmulatorStack::CloudEmulatorStack(const std::vector<std::string>& emulator_arguments)
    : m_secret(cloud_emulator::jwt::random_hex(32)) {
    // The child process copies the environment when popen starts it, so these variables must be
    // set before that call.
    ScopedEnv secret("QUILLORY_CLOUD_JWT_SECRET", m_secret);
    ScopedEnv binary("QUILLORY_CLOUD_EMULATOR_BIN", std::string(QUILLORY_CLOUD_EMULATOR_BINARY));
    ScopedEnv owner("QUILLORY_CLOUD_EMULATOR_OWNER_PID", std::to_string(getpid()));
    std::string command = std::string("'") + QUILLORY_CLOUD_EMULATOR_DIR + "/start'";
    for (const auto& argument : emulator_arguments) command += " '" + argument + "'";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) throw std::runtime_error("cannot run the cloud emulator start script");
    char line[4096];
    while (fgets(line, sizeof line, pipe) != nullptr) {
        std::string text(line);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        // Splits at the first equals sign only, so "A=b=c" stores "b=c" under "A". Lines without
        // one are dropped.
        size_t equals = text.find('=');
        if (equals != std::string::npos) m_values[text.substr(0, equals)] = text.substr(equals + 1);
    }
    int status = pclose(pipe);
    // A zero exit status alone is not enough: the address and the folder must have been reported
    // too.
    if (status != 0 || !m_values.count("QUILLORY_SUPABASE_URL") || !m_values.count("CLOUD_EMULATOR_DIR")) {
        // A constructor that throws gets no destructor call, so a stack that reported its folder
        // has to be stopped here.
        if (m_values.count("CLOUD_EMULATOR_DIR"))
            std::system(
                ("'" + std::string(QUILLORY_CLOUD_EMULATOR_DIR) + "/stop' '" + folder() + "' >/dev/null 2>&1").c_str());
        throw std::runtime_error("the cloud emulator stack did not start");
    }
}

CloudEmulatorStack::~CloudEmulatorStack() {
    // The connection is closed first, while its server is still running.
    m_database.reset();
    std::string command = "'" + std::string(QUILLORY_CLOUD_EMULATOR_DIR) + "/stop' '" + folder() + "'";
    if (std::system(command.c_str()) != 0) ADD_FAILURE() << "stopping the cloud emulator stack failed";
}

cloud_emulator::PgConnection& CloudEmulatorStack::database() {
    // Connects on first use and keeps the connection for later calls. The host is the stack's
    // folder, not a network name.
    if (!m_database)
        m_database = std::make_unique<cloud_emulator::PgConnection>(std::map<std::string, std::string>{
            {"host", folder()}, {"port", "5432"}, {"user", "postgres"}, {"dbname", "postgres"}});
    return *m_database;
}

CloudAnswer CloudEmulatorStack::raw_call(const std::string& method, const std::string& path, const std::string& body,
                                         const httplib::Headers& headers) const {
    httplib::Client client(url());
    client.set_read_timeout(30, 0);
    CloudAnswer answer;
    // An unsupported method sends nothing and returns status 0, as does a request that gets no
    // response below.
    if (method != "GET" && method != "POST" && method != "PATCH" && method != "DELETE") return answer;
    httplib::Result result = method == "GET"     ? client.Get(path.c_str(), headers)
                             : method == "POST"  ? client.Post(path.c_str(), headers, body, "application/json")
                             : method == "PATCH" ? client.Patch(path.c_str(), headers, body, "application/json")
                                                 : client.Delete(path.c_str(), headers, body, "application/json");
    if (!result) return answer;
    answer.status = result->status;
    answer.text = result->body;
    answer.body = json_util::parse_or_discarded(result->body);
    answer.headers = result->headers;
    return answer;
}

CloudAnswer CloudEmulatorStack::call(const std::string& method, const std::string& path, const std::string& token,
                                     const json& body, const httplib::Headers& headers) const {
    // The header map allows repeated names, so emplace adds to the caller's headers and replaces
    // none.
    httplib::Headers all = headers;
    all.emplace("apikey", key());
    if (!token.empty()) all.emplace("Authorization", "Bearer " + token);
    return raw_call(method, path, body.is_null() ? std::string() : json_util::dump_compact(body), all);
}

json CloudEmulatorStack::sign_up(const std::string& email, const std::string& password) const {
    CloudAnswer answer = call("POST", "/auth/v1/signup", {}, json{{"email", email}, {"password", password}});
    if (answer.status != 200 || !answer.body.contains("access_token"))
        throw std::runtime_error("sign-up failed: " + answer.text);
    return answer.body;
}

}  // namespace quillory::testing
