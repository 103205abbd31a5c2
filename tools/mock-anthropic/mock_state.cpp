/*
 * Picks the answer for each request and keeps the request log and the simulated prompt cache. An
 * answer comes from the queue, then from the first rule that rule_matches accepts, then from the
 * default; taking one uses up the queue entry or one of the rule's counted uses. A single
 * non-recursive mutex guards the changing state, so methods that call one another, as reset calls
 * load_script, do so with it released. Requests waiting in hang are woken by a new generation
 * number or the stopping flag.
 */
#include "mock_state.h"

#include <stdexcept>

namespace mock_anthropic {
namespace {

json built_in_default() {
    return json{{"status", 500},
                {"error",
                 {{"type", "api_error"}, {"message", "mock-anthropic: no rule or queued answer for this request"}}}};
}

// Content may be a plain string or a list of blocks; blocks without a text string are passed over.
// Each piece ends in a newline, which keeps neighbouring texts on separate lines for subject_line.
std::string user_text(const json& request) {
    std::string out;
    if (!request.contains("messages") || !request["messages"].is_array()) return out;
    for (const json& message : request["messages"]) {
        if (!message.is_object() || message.value("role", std::string()) != "user" || !message.contains("content")) continue;
        const json& content = message["content"];
        if (content.is_string()) out += content.get<std::string>() + "\n";
        if (content.is_array())
            for (const json& block : content)
                if (block.is_object() && block.contains("text") && block["text"].is_string())
                    out += block["text"].get<std::string>() + "\n";
    }
    return out;
}

std::string system_text(const json& request) {
    if (!request.contains("system")) return {};
    const json& system = request["system"];
    if (system.is_string()) return system.get<std::string>();
    std::string out;
    if (system.is_array())
        for (const json& block : system)
            if (block.is_object() && block.contains("text") && block["text"].is_string()) out += block["text"].get<std::string>();
    return out;
}

// The text after "Subject: " on its line of the user message (the classifier's email block).
std::string subject_line(const std::string& text) {
    // The search text is ten characters long with its leading newline. In "Hi\nSubject:
    // Offer\nBody" it is found at 2, so the subject runs from 12 up to the newline at 17. A
    // subject at the very start of the text is not found.
    auto at = text.find("\nSubject: ");
    if (at == std::string::npos) return {};
    at += 10;
    return text.substr(at, text.find('\n', at) - at);
}

bool contains(const std::string& text, const json& needle) {
    return needle.is_string() && text.find(needle.get<std::string>()) != std::string::npos;
}

std::string tool_choice_name(const json& request) {
    if (!request.contains("tool_choice") || !request["tool_choice"].is_object()) return {};
    return request["tool_choice"].value("name", std::string());
}

}  // namespace

// Every key has to hold, so adding keys narrows a rule, and an empty object matches any request.
bool rule_matches(const json& match, const json& request, const std::map<std::string, std::string>& headers) {
    if (!match.is_object()) return true;
    for (const auto& [key, expected] : match.items()) {
        bool holds = false;
        if (key == "subject_contains") holds = contains(subject_line(user_text(request)), expected);
        else if (key == "user_contains") holds = contains(user_text(request), expected);
        else if (key == "system_contains") holds = contains(system_text(request), expected);
        else if (key == "model") holds = request.value("model", std::string()) == expected;
        else if (key == "tool") holds = tool_choice_name(request) == expected;
        else if (key == "max_tokens") holds = request.value("max_tokens", json()) == expected;
        else if (key == "header" && expected.is_object()) {
            holds = true;
            for (const auto& [name, value] : expected.items()) {
                auto found = headers.find(name);
                holds = holds && found != headers.end() && value.is_string() && found->second == value.get<std::string>();
            }
        } else {
            throw std::invalid_argument("unknown match key: " + key);
        }
        if (!holds) return false;
    }
    return true;
}

MockState::MockState(json initial_script, long long cache_min_tokens)
    : m_initial_script(std::move(initial_script)), m_cache_min_tokens(cache_min_tokens) {
    reset();
}

// Each part takes the lock itself, so callers must not hold it. Rules and the default are
// replaced, while queued answers join those already waiting.
void MockState::load_script(const json& script) {
    if (!script.is_object()) throw std::invalid_argument("a script is a JSON object");
    if (script.contains("rules")) set_rules(script["rules"], false);
    if (script.contains("queue")) enqueue(script["queue"]);
    if (script.contains("default")) set_default(script["default"]);
}

void MockState::set_rules(const json& rules, bool append) {
    // Takes a bare array or an object that wraps one. The list is checked before the lock is
    // taken, so a rejected list leaves the current rules as they were.
    const json& list = rules.is_object() && rules.contains("rules") ? rules["rules"] : rules;
    if (!list.is_array()) throw std::invalid_argument("rules are a JSON array");
    for (const json& rule : list) {
        if (!rule.is_object() || !rule.contains("answer")) throw std::invalid_argument("every rule needs an \"answer\"");
        rule_matches(rule.value("match", json::object()), json::object(), {});  // unknown keys fail now, not later
    }
    std::lock_guard lock(m_mutex);
    if (!append) m_rules = json::array();
    for (const json& rule : list) m_rules.push_back(rule);
}

void MockState::enqueue(const json& answers) {
    std::lock_guard lock(m_mutex);
    if (answers.is_array())
        for (const json& answer : answers) m_queue.push_back(answer);
    else if (answers.is_object())
        m_queue.push_back(answers);
    else
        throw std::invalid_argument("the queue takes an answer object or an array of them");
}

void MockState::set_default(const json& answer) {
    if (!answer.is_object()) throw std::invalid_argument("the default is an answer object");
    std::lock_guard lock(m_mutex);
    m_default = answer;
}

// The caller holds m_mutex. m_counter is left alone, so request numbers and the ids built from
// them do not repeat after a reset.
void MockState::clear_locked() {
    m_rules = json::array();
    m_queue.clear();
    m_default = built_in_default();
    m_requests = json::array();
    m_cached_prefixes.clear();
    ++m_generation;
}

void MockState::reset() {
    {
        std::lock_guard lock(m_mutex);
        clear_locked();
    }
    m_wake.notify_all();
    // The stored script is never changed, so rules come back with their full counts. load_script
    // locks the mutex again, which is why the block above has to end first.
    if (m_initial_script.is_object()) load_script(m_initial_script);
}

void MockState::shut_down() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
}

json MockState::pick_answer(const json& request, const std::map<std::string, std::string>& headers) {
    std::lock_guard lock(m_mutex);
    if (!m_queue.empty()) {
        json answer = m_queue.front();
        m_queue.pop_front();
        return answer;
    }
    for (json& rule : m_rules) {
        // A rule with times 2 answers two requests: the count goes 2, 1, 0, and at 0 the rule is
        // skipped so that later ones can match. A rule without times does not run out.
        if (rule.contains("times") && rule["times"].get<long long>() <= 0) continue;
        if (!rule_matches(rule.value("match", json::object()), request, headers)) continue;
        if (rule.contains("times")) rule["times"] = rule["times"].get<long long>() - 1;
        return rule["answer"];
    }
    return m_default;
}

// With a minimum of 4096, a total of 6000 and a prefix of 5000, the first request reports 1000
// input and 5000 created tokens; the next with the same prefix reports 1000 input and 5000 read. A
// prefix of 4000 leaves all 6000 as input.
Usage MockState::usage_for(const json& request) {
    const long long total = estimate_tokens(prompt_text(request));
    const std::string prefix = cacheable_prefix(request);
    const long long prefix_tokens = estimate_tokens(prefix);
    Usage usage{total, 0, 0};
    if (prefix.empty() || prefix_tokens < m_cache_min_tokens) return usage;
    std::lock_guard lock(m_mutex);
    usage.input_tokens = total - prefix_tokens;
    if (m_cached_prefixes.insert(prefix).second)
        usage.cache_creation_input_tokens = prefix_tokens;
    else
        usage.cache_read_input_tokens = prefix_tokens;
    return usage;
}

bool MockState::hang(std::chrono::milliseconds limit) {
    std::unique_lock lock(m_mutex);
    const auto generation = m_generation;
    // wait_for returns the predicate's value, hence the negation. Comparing generations ignores
    // stray wake-ups, while a reset that moves the number from 3 to 4 ends the wait. Once shut
    // down, it returns at once.
    return !m_wake.wait_for(lock, limit, [&] { return m_stopping || m_generation != generation; });
}

long long MockState::next_number() {
    std::lock_guard lock(m_mutex);
    return ++m_counter;
}

void MockState::record(json entry) {
    std::lock_guard lock(m_mutex);
    m_requests.push_back(std::move(entry));
}

json MockState::requests() const {
    std::lock_guard lock(m_mutex);
    return m_requests;
}

}  // namespace mock_anthropic
