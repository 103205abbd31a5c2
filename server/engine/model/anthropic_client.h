#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "engine/model/model_usage.h"
#include "engine/text/json_util.h"

namespace quillory::anthropic_client {

inline constexpr const char* kDefaultBaseUrl = "https://api.anthropic.com";
inline constexpr const char* kApiVersion = "2023-06-01";
inline constexpr const char* kConsoleUrl = "https://console.anthropic.com";
inline constexpr std::chrono::milliseconds kDefaultTimeout{60000};

// ANTHROPIC_BASE_URL when set (the official SDKs' variable), else the public API; no trailing "/".
std::string base_url();

// The API answered with an error status. The text names status, error type and message, never the key.
class ApiError : public std::runtime_error {
public:
    ApiError(int status, std::string type, std::string message, std::optional<double> retry_after_seconds);
    int status() const { return m_status; }
    const std::string& type() const { return m_type; }
    const std::string& message() const { return m_message; }
    // What the server asked us to wait before the next attempt (retry-after-ms or retry-after).
    std::optional<double> retry_after_seconds() const { return m_retry_after; }

private:
    int m_status;
    std::string m_type;
    std::string m_message;
    std::optional<double> m_retry_after;
};

// No answer: connection refused, name not found, TLS failure, time-out.
class ConnectionError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// An answer that is not a message of the expected form (not JSON, no text block...).
class ResponseError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The account has no credit left; every further request would fail the same way.
class InsufficientCreditsError : public std::runtime_error {
public:
    InsufficientCreditsError();
};

// The message that InsufficientCreditsError carries.
std::string insufficient_credits_message();
// Whether a failure's text is the API's refusal for lack of credit.
bool mentions_exhausted_credit(std::string_view text);

struct Settings {
    std::string base_url = anthropic_client::base_url();
    std::chrono::milliseconds timeout = kDefaultTimeout;
    // When set, every answered call adds its usage here: what the run is billed for.
    std::shared_ptr<model_usage::Meter> usage = nullptr;
};

// One Messages API account: every call is one HTTP request, made afresh.
class Client {
public:
    explicit Client(std::string api_key, Settings settings = {});

    // POST /v1/messages with `request` as body; the parsed message on success, its usage added to the
    // settings' meter. Throws ApiError
    // (InsufficientCreditsError for a credit refusal), ConnectionError or ResponseError.
    json create_message(const json& request) const;

    const Settings& settings() const { return m_settings; }

private:
    std::string redacted(std::string text) const;

    std::string m_api_key;
    Settings m_settings;
};

// The trimmed text of the message's first content block; ResponseError when it has none.
std::string first_text(const json& message);

// The first tool_use block's input (forced tool calls); ResponseError when there is none.
json tool_input(const json& message, std::string_view tool_name);

}  // namespace quillory::anthropic_client
