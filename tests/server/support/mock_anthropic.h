#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "engine/text/json_util.h"

namespace quillory::testing {

// The real quillory-mock-anthropic process on a port it picked itself; stopped by PID at scope end.
class MockAnthropic {
public:
    explicit MockAnthropic(std::vector<std::string> arguments = {});
    ~MockAnthropic();
    MockAnthropic(const MockAnthropic&) = delete;
    MockAnthropic& operator=(const MockAnthropic&) = delete;

    int port() const { return m_port; }
    std::string base_url() const { return "http://127.0.0.1:" + std::to_string(m_port); }

    void set_rules(const json& rules) const;
    void enqueue(const json& answers) const;
    void set_default(const json& answer) const;
    void reset() const;
    // Every request the mock received, oldest first: index, method, path, headers, body.
    json requests() const;
    // Only the bodies of the Messages requests.
    json message_bodies() const;

private:
    void post(const std::string& path, const json& body) const;

    pid_t m_pid = -1;
    int m_port = 0;
};

// A JSON answer text for the mock: {"json": value}.
json answer_with_json(const json& value);
json answer_with_text(const std::string& text);

}  // namespace quillory::testing
