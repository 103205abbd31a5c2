#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "fixtures.h"

namespace mock_jobs {

using QueryPairs = std::vector<std::pair<std::string, std::string>>;

struct Reply {
    int status = 200;
    std::string body;
    std::string content_type = "application/json";
    std::chrono::milliseconds delay{0};
};

enum class Service { JSearch, Adzuna };

// What the admin API scripts and the two search endpoints read, shared by the server's threads.
class JobsState {
public:
    explicit JobsState(json initial_script);

    // {"jsearch": {"jobs", "shape", "rules"}, "adzuna": {"results", "rules"}}; a missing part is kept.
    void load_script(const json& script);
    // Back to the fixtures and the start script; forgets requests; wakes delayed answers.
    void reset();
    void shut_down();

    // The answer to one search: the first matching rule with uses left, else the postings.
    Reply answer(Service service, const QueryPairs& query);
    // Waits up to `limit`, or until reset or shut-down.
    void delay(std::chrono::milliseconds limit);

    void record(json entry);
    json requests() const;

private:
    void load_defaults();
    json pick_rule(json& rules, const std::string& search_text, bool remote);

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    long long m_generation = 0;
    bool m_stopping = false;
    json m_initial_script;
    json m_jsearch;  // {"jobs", "shape", "rules"}
    json m_adzuna;   // {"results", "rules"}
    json m_requests = json::array();
};

std::string dump(const json& value);

}  // namespace mock_jobs
