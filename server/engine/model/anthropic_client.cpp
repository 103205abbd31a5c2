/*
 * Posts one request to the Messages API through libcurl and sorts the outcome into a parsed JSON
 * object or an exception. Each create_message call sets up its own handle, while the callbacks
 * gather the body and the retry headers in a Received. A failed transfer becomes ConnectionError,
 * a status outside 2xx ApiError or InsufficientCreditsError, and a 2xx body that is no object
 * ResponseError. first_text and tool_input then take the wanted part out of an accepted answer.
 */
#include "engine/model/anthropic_client.h"

#include <curl/curl.h>

#include <cstdlib>
#include <ctime>
#include <memory>
#include <mutex>

#include "engine/text/ascii.h"
#include "engine/text/utf8.h"

namespace quillory::anthropic_client {
namespace {

// Bounds how much of an error body without a JSON error object ends up in the exception text.
constexpr size_t kErrorTextLimit = 300;

struct CurlHandle {
    CURL* handle = curl_easy_init();
    curl_slist* headers = nullptr;
    // libcurl uses the header list without copying it, so it is freed only here, after the
    // transfer, and also when create_message throws.
    ~CurlHandle() {
        curl_slist_free_all(headers);
        if (handle) curl_easy_cleanup(handle);
    }
};

struct Received {
    std::string body;
    std::optional<double> retry_after_ms;
    std::optional<std::string> retry_after;
};

// Called once per chunk, hence the append. Returning anything but the full size would make libcurl
// abort the transfer.
size_t on_body(char* data, size_t size, size_t count, void* user) {
    static_cast<Received*>(user)->body.append(data, size * count);
    return size * count;
}

// Called for each header line, the status line and the closing blank line included; lines without
// a colon are passed over. Names are lowered because HTTP ignores their case.
size_t on_header(char* data, size_t size, size_t count, void* user) {
    std::string_view line(data, size * count);
    auto colon = line.find(':');
    if (colon != std::string_view::npos) {
        std::string name(line.substr(0, colon));
        for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        auto* received = static_cast<Received*>(user);
        std::string value = ascii::trim(line.substr(colon + 1));
        if (name == "retry-after-ms") received->retry_after_ms = std::strtod(value.c_str(), nullptr);
        if (name == "retry-after") received->retry_after = value;
    }
    return size * count;
}

// retry-after-ms first, then retry-after as seconds or as an HTTP date.
std::optional<double> retry_after_seconds(const Received& received) {
    // 1500 gives 1.5 seconds; a negative value falls through to retry-after.
    if (received.retry_after_ms && *received.retry_after_ms >= 0) return *received.retry_after_ms / 1000.0;
    if (!received.retry_after || received.retry_after->empty()) return std::nullopt;
    char* end = nullptr;
    double seconds = std::strtod(received.retry_after->c_str(), &end);
    // The whole value has to be a number. A date fails this test and goes on to curl_getdate.
    if (end && *end == '\0' && seconds >= 0) return seconds;
    time_t when = curl_getdate(received.retry_after->c_str(), nullptr);
    if (when < 0) return std::nullopt;
    double wait = std::difftime(when, std::time(nullptr));
    // A date already past means that no wait is left, not that the header was missing.
    return wait > 0 ? wait : 0.0;
}

// The global set-up has to come before the first handle; call_once also makes clients created on
// several threads at once wait until it is done.
void ensure_curl_initialised() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Status 429 with type "rate_limit_error" and message "Slow down" reads "HTTP 429
// rate_limit_error: Slow down"; empty pieces are left out with their separators.
std::string status_text(int status, const std::string& type, const std::string& message) {
    std::string text = "HTTP " + std::to_string(status);
    if (!type.empty()) text += " " + type;
    if (!message.empty()) text += ": " + message;
    return text;
}

}  // namespace

std::string base_url() {
    const char* from_env = std::getenv("ANTHROPIC_BASE_URL");
    // A variable set to the empty string counts as unset. Trailing slashes go because the request
    // path starts with one.
    std::string url = (from_env && *from_env) ? from_env : kDefaultBaseUrl;
    while (!url.empty() && url.back() == '/') url.pop_back();
    return url;
}

// The base class is initialised before the members, so status_text still sees `type` and `message`
// before they are moved from.
ApiError::ApiError(int status, std::string type, std::string message, std::optional<double> retry_after_seconds)
    : std::runtime_error(status_text(status, type, message)),
      m_status(status),
      m_type(std::move(type)),
      m_message(std::move(message)),
      m_retry_after(retry_after_seconds) {}

std::string insufficient_credits_message() {
    return std::string("Your Anthropic API credit balance is too low. Please top up at ") + kConsoleUrl +
           " → Plans & Billing, then scan again.";
}

InsufficientCreditsError::InsufficientCreditsError() : std::runtime_error(insufficient_credits_message()) {}

// The match is case-sensitive and covers both the wording of a message and a type code, so
// create_message passes it either one.
bool mentions_exhausted_credit(std::string_view text) {
    return text.find("credit balance is too low") != std::string_view::npos ||
           text.find("insufficient_credits") != std::string_view::npos;
}

Client::Client(std::string api_key, Settings settings)
    : m_api_key(std::move(api_key)), m_settings(std::move(settings)) {
    ensure_curl_initialised();
}

// The length check also keeps an empty key out of the loop, where it would match at every position
// without end.
std::string Client::redacted(std::string text) const {
    // An error text may quote what was sent; the key never leaves this object in one.
    if (m_api_key.size() < 4) return text;
    for (size_t at = text.find(m_api_key); at != std::string::npos; at = text.find(m_api_key, at))
        text.replace(at, m_api_key.size(), "[redacted]");
    return text;
}

json Client::create_message(const json& request) const {
    CurlHandle curl;
    if (!curl.handle) throw ConnectionError("could not create an HTTP handle");
    const std::string url = m_settings.base_url + "/v1/messages";
    const std::string body = json_util::dump_compact(request);
    const std::string key_header = "x-api-key: " + m_api_key;
    for (const char* header : {key_header.c_str(), "anthropic-version: 2023-06-01", "content-type: application/json",
                               "accept: application/json"})
        curl.headers = curl_slist_append(curl.headers, header);

    Received received;
    char error_text[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(curl.handle, CURLOPT_URL, url.c_str());
    // Limits the base URL from the settings to HTTP; libcurl may support other schemes, such as
    // local files.
    curl_easy_setopt(curl.handle, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl.handle, CURLOPT_HTTPHEADER, curl.headers);
    // libcurl reads the body in place without copying it, so `body` has to outlive the transfer.
    curl_easy_setopt(curl.handle, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(curl.handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(curl.handle, CURLOPT_TIMEOUT_MS, static_cast<long>(m_settings.timeout.count()));
    // Keeps libcurl from using signals for its time-outs, which does not work well with several
    // threads.
    curl_easy_setopt(curl.handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl.handle, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(curl.handle, CURLOPT_WRITEDATA, &received);
    curl_easy_setopt(curl.handle, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(curl.handle, CURLOPT_HEADERDATA, &received);
    curl_easy_setopt(curl.handle, CURLOPT_ERRORBUFFER, error_text);

    CURLcode code = curl_easy_perform(curl.handle);
    if (code != CURLE_OK) {
        // libcurl does not fill the buffer for every error; the general text of the code stands in
        // then.
        std::string reason = error_text[0] ? error_text : curl_easy_strerror(code);
        if (code == CURLE_OPERATION_TIMEDOUT) reason = "request timed out: " + reason;
        throw ConnectionError(redacted(reason));
    }
    long status = 0;
    curl_easy_getinfo(curl.handle, CURLINFO_RESPONSE_CODE, &status);
    json parsed = json_util::parse_or_discarded(received.body);

    if (status < 200 || status >= 300) {
        std::string type, message;
        if (parsed.is_object() && parsed.contains("error") && parsed["error"].is_object()) {
            type = json_util::string_or(parsed["error"], "type");
            message = json_util::string_or(parsed["error"], "message");
        } else {
            message = utf8::make_valid(utf8::prefix(ascii::trim(received.body), kErrorTextLimit));
        }
        // Tested before the general error, so exhausted credit has its own exception type whatever
        // the status was.
        if (mentions_exhausted_credit(type) || mentions_exhausted_credit(message)) throw InsufficientCreditsError();
        throw ApiError(static_cast<int>(status), redacted(type), redacted(message), retry_after_seconds(received));
    }
    if (!parsed.is_object()) throw ResponseError("the API answered with a body that is not a JSON object");
    // Counted before anyone reads the content: an answer the caller then rejects was still billed.
    if (m_settings.usage) m_settings.usage->add(model_usage::of_answer(parsed));
    return parsed;
}

// Looks at the first block only: an answer that opens with another kind of block is rejected even
// if text follows.
std::string first_text(const json& message) {
    auto content = message.find("content");
    if (content == message.end() || !content->is_array() || content->empty())
        throw ResponseError("the answer has no content blocks");
    const json& block = content->front();
    if (!block.is_object() || !block.contains("text") || !block["text"].is_string())
        throw ResponseError("the first content block of the answer holds no text");
    return ascii::trim(block["text"].get<std::string>());
}

// Passes over text and calls of other tools; the first matching block that has an input wins.
json tool_input(const json& message, std::string_view tool_name) {
    auto content = message.find("content");
    if (content != message.end() && content->is_array()) {
        for (const json& block : *content) {
            if (json_util::string_or(block, "type") == "tool_use" && json_util::string_or(block, "name") == tool_name &&
                block.contains("input"))
                return block["input"];
        }
    }
    throw ResponseError("the answer holds no call of the tool " + std::string(tool_name));
}

}  // namespace quillory::anthropic_client
