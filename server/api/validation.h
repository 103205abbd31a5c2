#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "engine/text/json_util.h"
#include "request.h"

namespace quillory::api {

// The flags an email (or a job of it) may carry.
inline constexpr const char* kFlags[] = {"applied", "responded", "scheduled", "not_interested"};

template <size_t N>
bool one_of(const std::string& value, const char* const (&allowed)[N]) {
    for (const char* option : allowed)
        if (value == option) return true;
    return false;
}

// "{'a', 'b'}", the set form the refusals name the allowed values in.
template <size_t N>
std::string as_set(const char* const (&values)[N]) {
    std::string text = "{";
    for (size_t i = 0; i < N; ++i) text += (i ? ", '" : "'") + std::string(values[i]) + "'";
    return text + "}";
}

// Collects every failing field of one request and throws one 422 naming them all, as
// {"detail": [{"type", "loc", "msg", "input"}...]}.
class Validator {
public:
    explicit Validator(const Request& request) : m_request(request) {}

    // The body must be a JSON object; returns false (and records why) when it is not.
    bool body_is_object();
    std::string required_string(const char* key);
    std::string optional_string(const char* key, const std::string& fallback = {});
    int64_t path_integer(const char* name);
    int64_t query_integer(const char* name, int64_t fallback);
    std::string required_query(const char* name);

    // A field at `loc` failed; `type` and `msg` say why.
    void fail(json loc, const char* type, const char* msg, const json& input);
    bool ok() const { return m_errors.empty(); }
    void finish() const;

private:
    const Request& m_request;
    json m_errors = json::array();
};

}  // namespace quillory::api
