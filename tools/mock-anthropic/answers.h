#pragma once

#include <map>
#include <string>

#include <nlohmann/json.hpp>

namespace mock_anthropic {

using json = nlohmann::ordered_json;

// What the mock sends back for one request.
struct Reply {
    int status = 200;
    std::string body;
    std::string content_type = "application/json";
    std::map<std::string, std::string> headers;
};

// Token counts in the API's usage object, estimated at four characters a token.
struct Usage {
    long long input_tokens = 0;
    long long cache_creation_input_tokens = 0;
    long long cache_read_input_tokens = 0;
};

long long estimate_tokens(const std::string& text);
// The text the model would read: tools, system texts and message texts, in that order.
std::string prompt_text(const json& request);
// The part of the prompt that ends with the last system block marked cache_control, or "".
std::string cacheable_prefix(const json& request);

// The error body of the API: {"type":"error","error":{...},"request_id":...}.
Reply error_reply(int status, const std::string& type, const std::string& message, const std::string& request_id);

// Turns a scripted answer (see README.md) into the reply to `request`.
Reply render_answer(const json& answer, const json& request, const Usage& usage, const std::string& message_id,
                    const std::string& request_id);

}  // namespace mock_anthropic
