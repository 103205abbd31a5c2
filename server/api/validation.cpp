/*
 * Reads path, query and body values out of a request and records what is wrong with them instead
 * of stopping at the first problem. After a failure the readers return an empty string, zero or
 * the fallback, so a handler can go on to check its other fields. It must call finish() before
 * using the values, since that is where recorded failures become a thrown 422.
 */
#include "validation.h"

#include <charconv>

#include "http_error.h"

namespace quillory::api {
namespace {

std::optional<int64_t> parse_integer(const std::string& text) {
    int64_t value = 0;
    auto begin = text.data();
    auto end = text.data() + text.size();
    // std::from_chars takes a minus sign but no plus sign, so a leading "+" is skipped by hand.
    if (begin != end && *begin == '+') ++begin;
    auto [ptr, ec] = std::from_chars(begin, end, value);
    // The whole text must be consumed: "12x" stops early and is refused, as are " 12", an empty
    // text and a number beyond 64 bits.
    if (ec != std::errc() || ptr != end || begin == end) return std::nullopt;
    return value;
}

}  // namespace

void Validator::fail(json loc, const char* type, const char* msg, const json& input) {
    m_errors.push_back(json{{"type", type}, {"loc", std::move(loc)}, {"msg", msg}, {"input", input}});
}

bool Validator::body_is_object() {
    if (m_request.body.is_object()) return true;
    if (m_request.body.is_null()) {
        fail(json::array({"body"}), "missing", "Field required", nullptr);
    } else {
        fail(json::array({"body"}), "dict_type", "Input should be a valid dictionary", m_request.body);
    }
    return false;
}

std::string Validator::required_string(const char* key) {
    // Silent on purpose: body_is_object() is what reports a wrong body, and a second error per
    // field would add nothing.
    if (!m_request.body.is_object()) return {};
    auto it = m_request.body.find(key);
    if (it == m_request.body.end()) {
        fail(json::array({"body", key}), "missing", "Field required", m_request.body);
        return {};
    }
    if (!it->is_string()) {
        fail(json::array({"body", key}), "string_type", "Input should be a valid string", *it);
        return {};
    }
    return it->get<std::string>();
}

std::string Validator::optional_string(const char* key, const std::string& fallback) {
    if (!m_request.body.is_object()) return fallback;
    auto it = m_request.body.find(key);
    // An explicit null counts as absent here, whereas required_string() refuses it as a wrong
    // type.
    if (it == m_request.body.end() || it->is_null()) return fallback;
    if (!it->is_string()) {
        fail(json::array({"body", key}), "string_type", "Input should be a valid string", *it);
        return fallback;
    }
    return it->get<std::string>();
}

int64_t Validator::path_integer(const char* name) {
    auto it = m_request.path.find(name);
    std::string text = it == m_request.path.end() ? "" : it->second;
    if (auto value = parse_integer(text)) return *value;
    fail(json::array({"path", name}), "int_parsing",
         "Input should be a valid integer, unable to parse string as an integer", text);
    return 0;
}

int64_t Validator::query_integer(const char* name, int64_t fallback) {
    auto it = m_request.query.find(name);
    // The fallback without an error is for an absent parameter; one that is present but empty
    // fails to parse.
    if (it == m_request.query.end()) return fallback;
    if (auto value = parse_integer(it->second)) return *value;
    fail(json::array({"query", name}), "int_parsing",
         "Input should be a valid integer, unable to parse string as an integer", it->second);
    return fallback;
}

std::string Validator::required_query(const char* name) {
    auto it = m_request.query.find(name);
    // Presence is all that is asked for, so an empty value is returned as it is.
    if (it != m_request.query.end()) return it->second;
    fail(json::array({"query", name}), "missing", "Field required", nullptr);
    return {};
}

void Validator::finish() const {
    if (!m_errors.empty()) throw HttpError(422, m_errors);
}

}  // namespace quillory::api
