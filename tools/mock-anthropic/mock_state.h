#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include "answers.h"

namespace mock_anthropic {

// Everything the admin API scripts and the Messages endpoint consumes, shared by the server's threads.
class MockState {
public:
    MockState(json initial_script, long long cache_min_tokens);

    // Script: {"rules": [...], "queue": [...], "default": {...}}; any key may be missing.
    void load_script(const json& script);
    void set_rules(const json& rules, bool append);
    void enqueue(const json& answers);
    void set_default(const json& answer);
    // Back to the initial script; forgets requests and the cache; wakes hung answers.
    void reset();
    void shut_down();

    // The next answer for a request: the queue first, then the first matching rule, then the default.
    json pick_answer(const json& request, const std::map<std::string, std::string>& headers);
    // Usage counts as the API would report them, caching prefixes of cache_min_tokens or more.
    Usage usage_for(const json& request);
    // Waits up to `limit`, or until reset or shut-down. False when it was woken early.
    bool hang(std::chrono::milliseconds limit);

    long long next_number();
    void record(json entry);
    json requests() const;

private:
    void clear_locked();

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    const json m_initial_script;
    const long long m_cache_min_tokens;
    json m_rules = json::array();
    std::deque<json> m_queue;
    json m_default;
    json m_requests = json::array();
    std::set<std::string> m_cached_prefixes;
    long long m_counter = 0;
    unsigned long long m_generation = 0;
    bool m_stopping = false;
};

// Whether a rule's "match" object holds for the request.
bool rule_matches(const json& match, const json& request, const std::map<std::string, std::string>& headers);

}  // namespace mock_anthropic
