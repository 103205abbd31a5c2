/*
 * Builds the replies of two mock job services from fixture postings, scripted rules and named
 * presets. A query goes through answer, which picks a rule and copies the postings under the lock,
 * then builds the reply from those copies with the lock released. Posting times are worked out at
 * that moment, so stored records keep only their age in hours. Scripts are merged over the
 * defaults, and reset returns to the defaults plus the initial script and ends running delays.
 */
#include "jobs_state.h"

#include <ctime>
#include <stdexcept>

namespace mock_jobs {

namespace {

// The first pair with the name wins. A missing name and an empty value both give an empty string;
// has tells them apart.
std::string value_of(const QueryPairs& query, const std::string& name) {
    for (const auto& [key, value] : query)
        if (key == name) return value;
    return {};
}

bool has(const QueryPairs& query, const std::string& name) {
    for (const auto& [key, value] : query)
        if (key == name) return true;
    return false;
}

// The result is in UTC: 20 hours means 72000 seconds before now. Milliseconds are a fixed .000,
// since time_t counts whole seconds here. gmtime_r fills a local struct, so concurrent calls share
// no buffer.
std::string iso_hours_ago(long long hours, bool with_millis) {
    std::time_t when = std::time(nullptr) - static_cast<std::time_t>(hours * 3600);
    std::tm parts{};
    gmtime_r(&when, &parts);
    char text[40];
    std::strftime(text, sizeof text, with_millis ? "%Y-%m-%dT%H:%M:%S.000Z" : "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

// Fills the service's posting time from "_posted_hours_ago" and drops the helper key.
json dated(json records, const char* field, bool with_millis) {
    // The parameter is a copy, so the helper key is erased from the reply and stays in the stored
    // postings, ready for the next answer. Anything but an array goes back unchanged.
    if (!records.is_array()) return records;
    for (auto& record : records) {
        if (!record.is_object() || !record.contains("_posted_hours_ago")) continue;
        record[field] = iso_hours_ago(record["_posted_hours_ago"].get<long long>(), with_millis);
        record.erase("_posted_hours_ago");
    }
    return records;
}

Reply json_reply(int status, const json& body) {
    return Reply{status, dump(body), "application/json", {}};
}

// Any name other than list and null gives the object form with a cursor.
json jsearch_data(const json& jobs, const std::string& shape) {
    if (shape == "list") return jobs;
    if (shape == "null") return json();
    return json{{"cursor", "mock-cursor"}, {"jobs", jobs}};
}

Reply jsearch_success(const json& jobs, const std::string& shape, const QueryPairs& query) {
    json parameters = json::object();
    // The query is echoed back as an object, so a repeated name keeps only its last value.
    for (const auto& [key, value] : query) parameters[key] = value;
    return json_reply(200, json{{"status", "OK"},
                                {"request_id", "mock-request"},
                                {"parameters", parameters},
                                {"data", jsearch_data(dated(jobs, "job_posted_at_datetime_utc", true), shape)}});
}

Reply adzuna_success(const json& results) {
    const json records = dated(results, "created", false);
    // The count covers the records in this reply, and is 0 when the results are not an array.
    return json_reply(200, json{{"__CLASS__", "Adzuna::API::Response::JobSearchResults"},
                                {"count", records.is_array() ? records.size() : 0},
                                {"mean", 0},
                                {"results", records}});
}

json adzuna_exception(const char* exception, const char* display) {
    return json{{"__CLASS__", "Adzuna::API::Response::Exception"},
                {"exception", exception},
                {"display", display},
                {"doc", "https://api.adzuna.com/v1/doc"}};
}

// The refusals observed from each service, and records with fields of the wrong JSON type.
Reply preset(Service service, const std::string& name) {
    const bool js = service == Service::JSearch;
    if (name == "not_subscribed") return json_reply(403, json{{"message", "You are not subscribed to this API."}});
    if (name == "auth_fail") return json_reply(401, adzuna_exception("AUTH_FAIL", "Authorisation failed"));
    if (name == "quota") {
        return js ? json_reply(429, json{{"message",
                                          "You have exceeded the MONTHLY quota for Requests on your current "
                                          "plan, BASIC. Upgrade your plan at https://rapidapi.com/"}})
                  : json_reply(429, adzuna_exception("TOO_MANY_REQUESTS", "Usage limits exceeded"));
    }
    if (name == "server_error")
        return js ? json_reply(500, json{{"message", "Internal Server Error"}})
                  : json_reply(500, adzuna_exception("INTERNAL_ERROR", "Internal error"));
    if (name == "not_json") return Reply{200, "<html><body>Gateway error</body></html>", "text/html", {}};
    if (name == "malformed") {
        return js ? jsearch_success(json::array({{{"job_title", 42}, {"job_is_remote", "yes"}}}), "object", {})
                  : adzuna_success(json::array({{{"title", "IT Coordinator"}, {"company", "Acme"}}}));
    }
    if (name == "empty") return js ? jsearch_success(json::array(), "object", {}) : adzuna_success(json::array());
    // load_script does not check preset names, so a misspelled one shows up here, when its rule is
    // first used.
    throw std::runtime_error("unknown preset: " + name);
}

}  // namespace

std::string dump(const json& value) {
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

JobsState::JobsState(json initial_script) : m_initial_script(std::move(initial_script)) {
    load_defaults();
}

// Takes no lock: reset already holds it, and in the constructor no other thread can reach the
// object yet.
void JobsState::load_defaults() {
    m_jsearch = json{{"jobs", jsearch_fixture_jobs()}, {"shape", "object"}, {"rules", json::array()}};
    m_adzuna = json{{"results", adzuna_fixture_results()}, {"rules", json::array()}};
    m_requests = json::array();
    if (!m_initial_script.is_null()) {
        // update replaces whole top-level keys and keeps the rest, so {"shape": "list"} changes
        // the shape but leaves the fixture jobs and the empty rule list in place.
        if (m_initial_script.contains("jsearch")) m_jsearch.update(m_initial_script["jsearch"]);
        if (m_initial_script.contains("adzuna")) m_adzuna.update(m_initial_script["adzuna"]);
    }
}

// Both parts are checked before either is applied, so a rejected script changes nothing. A new
// rules list replaces the old one instead of adding to it.
void JobsState::load_script(const json& script) {
    if (!script.is_object()) throw std::runtime_error("a script is an object with \"jsearch\" and/or \"adzuna\"");
    for (const auto& [key, part] : script.items()) {
        if (key != "jsearch" && key != "adzuna") throw std::runtime_error("unknown script key: " + key);
        if (!part.is_object()) throw std::runtime_error(key + " must be an object");
        if (part.contains("rules") && !part["rules"].is_array())
            throw std::runtime_error(key + ".rules must be a list");
    }
    std::lock_guard lock(m_mutex);
    if (script.contains("jsearch")) m_jsearch.update(script["jsearch"]);
    if (script.contains("adzuna")) m_adzuna.update(script["adzuna"]);
}

void JobsState::reset() {
    std::lock_guard lock(m_mutex);
    load_defaults();
    // The changed number is what ends a running delay; the notification only makes the waiting
    // threads look at it.
    ++m_generation;
    m_wake.notify_all();
}

void JobsState::shut_down() {
    std::lock_guard lock(m_mutex);
    m_stopping = true;
    m_wake.notify_all();
}

void JobsState::delay(std::chrono::milliseconds limit) {
    std::unique_lock lock(m_mutex);
    const long long generation = m_generation;
    m_wake.wait_for(lock, limit, [&] { return m_stopping || m_generation != generation; });
}

// The caller holds m_mutex, because a match may lower a count inside rules. The text match is
// case-sensitive, an empty one fits any search, and a rule without remote fits both kinds.
json JobsState::pick_rule(json& rules, const std::string& search_text, bool remote) {
    for (auto& rule : rules) {
        const std::string match = rule.value("match", std::string());
        if (!match.empty() && search_text.find(match) == std::string::npos) continue;
        if (rule.contains("remote") && rule["remote"].get<bool>() != remote) continue;
        // Checked last, so only a rule that fits in every other way loses a use. With times 1 it
        // answers once and is then passed over.
        if (rule.contains("times")) {
            if (rule["times"].get<long long>() <= 0) continue;
            rule["times"] = rule["times"].get<long long>() - 1;
        }
        // A rule without an answer gives an empty object, not null. answer treats the two
        // differently: null brings the stored postings, an empty object a reply with no postings.
        return rule.value("answer", json::object());
    }
    return json();
}

Reply JobsState::answer(Service service, const QueryPairs& query) {
    json rule_answer;
    json postings;
    std::string shape;
    {
        std::lock_guard lock(m_mutex);
        json& part = service == Service::JSearch ? m_jsearch : m_adzuna;
        const std::string search_text = value_of(query, service == Service::JSearch ? "query" : "what");
        // The mere presence of work_from_home makes a search remote, whatever its value.
        rule_answer = pick_rule(part["rules"], search_text, has(query, "work_from_home"));
        postings = service == Service::JSearch ? m_jsearch["jobs"] : m_adzuna["results"];
        shape = m_jsearch.value("shape", std::string("object"));
    }
    Reply reply;
    // In a rule's answer, preset wins over body, and body over a list of postings. A body is sent
    // as written, with status 200 and the JSON content type unless the rule says otherwise.
    if (rule_answer.is_null()) {
        reply = service == Service::JSearch ? jsearch_success(postings, shape, query) : adzuna_success(postings);
    } else if (rule_answer.contains("preset")) {
        reply = preset(service, rule_answer["preset"].get<std::string>());
    } else if (rule_answer.contains("body")) {
        reply = Reply{rule_answer.value("status", 200),
                      rule_answer["body"].get<std::string>(),
                      rule_answer.value("content_type", std::string("application/json")),
                      {}};
    } else if (service == Service::JSearch) {
        reply = jsearch_success(rule_answer.value("jobs", json::array()), rule_answer.value("shape", shape), query);
    } else {
        reply = adzuna_success(rule_answer.value("results", json::array()));
    }
    // value would throw on the null that stands for no rule, hence the type check. The delay is
    // only noted in the reply; no waiting happens here.
    reply.delay = std::chrono::milliseconds(rule_answer.is_object() ? rule_answer.value("delay_ms", 0LL) : 0LL);
    return reply;
}

void JobsState::record(json entry) {
    std::lock_guard lock(m_mutex);
    // The size before the push is the entry's zero-based position. Both steps share one lock, so
    // two requests cannot get the same index; numbering starts at 0 again after a reset.
    entry["index"] = m_requests.size();
    m_requests.push_back(std::move(entry));
}

json JobsState::requests() const {
    std::lock_guard lock(m_mutex);
    return m_requests;
}

}  // namespace mock_jobs
