/*
 * Turns a scripted answer, given as a JSON object, into an HTTP reply, and flattens requests into
 * text whose tokens can be estimated. render_answer gathers headers, status and error details
 * first, and only then picks a raw body, an error or a normal message. Nothing is kept between
 * calls; the ids and input counts come from the caller.
 */
#include "answers.h"

namespace mock_anthropic {
namespace {

const char* const kCreditText =
    "Your credit balance is too low to access the Anthropic API. Please go to Plans & Billing to upgrade or "
    "purchase credits.";

// Invalid UTF-8 is replaced instead of making the dump throw.
std::string dump(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

size_t code_points(const std::string& text) {
    size_t count = 0;
    // Continuation bytes have the form 10xxxxxx and are skipped, so a two-byte é counts once.
    for (unsigned char c : text)
        if ((c & 0xC0) != 0x80) ++count;
    return count;
}

// Takes a plain string or an array of blocks. A block adds its text or, failing that, its input as
// JSON; other blocks add nothing.
void append_blocks(std::string& out, const json& content) {
    if (content.is_string()) {
        out += content.get<std::string>();
        return;
    }
    if (!content.is_array()) return;
    for (const json& block : content) {
        if (block.is_object() && block.contains("text") && block["text"].is_string()) out += block["text"].get<std::string>();
        else if (block.is_object() && block.contains("input")) out += dump(block["input"]);
    }
}

// Presets: the refusals the app has to handle, as the real API words them.
bool apply_preset(const std::string& preset, int& status, std::string& type, std::string& message,
                  std::map<std::string, std::string>& headers) {
    if (preset == "credit_exhausted") {
        status = 400, type = "invalid_request_error", message = kCreditText;
    } else if (preset == "insufficient_credits") {
        status = 400, type = "insufficient_credits", message = "insufficient_credits";
    } else if (preset == "unauthorized") {
        status = 401, type = "authentication_error", message = "invalid x-api-key";
    } else if (preset == "rate_limited") {
        status = 429, type = "rate_limit_error", message = "Number of request tokens has exceeded your rate limit.";
        // emplace keeps a retry-after the answer has already set.
        headers.emplace("retry-after", "1");
    } else if (preset == "server_error") {
        status = 500, type = "api_error", message = "Internal server error";
    } else if (preset == "overloaded") {
        status = 529, type = "overloaded_error", message = "Overloaded";
    } else {
        // An unknown or empty preset leaves all the arguments as they were.
        return false;
    }
    return true;
}

// The first key found wins: content, tool_use, json, then text. Only tool_use changes stop_reason,
// so ready-made content keeps the caller's value. With none of them the result is one empty text
// block.
json content_of(const json& answer, std::string& stop_reason) {
    if (answer.contains("content")) return answer["content"];
    if (answer.contains("tool_use")) {
        const json& call = answer["tool_use"];
        stop_reason = "tool_use";
        return json::array({json{{"type", "tool_use"},
                                 {"id", call.value("id", std::string("toolu_mock"))},
                                 {"name", call.value("name", std::string())},
                                 {"input", call.contains("input") ? call["input"] : json::object()}}});
    }
    std::string text;
    if (answer.contains("json")) text = dump(answer["json"]);
    else if (answer.contains("text") && answer["text"].is_string()) text = answer["text"].get<std::string>();
    return json::array({json{{"type", "text"}, {"text", text}}});
}

}  // namespace

// Four code points make a token, rounded up: 4 give 1, 5 give 2, and an empty text gives 0.
long long estimate_tokens(const std::string& text) { return static_cast<long long>((code_points(text) + 3) / 4); }

// Tools, system and messages are joined in this order so that the result of cacheable_prefix is
// always a leading part of this text.
std::string prompt_text(const json& request) {
    std::string out;
    if (request.contains("tools")) out += dump(request["tools"]);
    if (request.contains("system")) append_blocks(out, request["system"]);
    if (request.contains("messages") && request["messages"].is_array())
        for (const json& message : request["messages"])
            if (message.is_object() && message.contains("content")) append_blocks(out, message["content"]);
    return out;
}

std::string cacheable_prefix(const json& request) {
    const json system = request.value("system", json());
    if (!system.is_array()) return {};
    size_t end = 0;
    // The last marked block decides: with marks on the first and third of four blocks, end is 3
    // and the fourth is left out. Marks on tools or messages are not looked at.
    for (size_t i = 0; i < system.size(); ++i)
        if (system[i].is_object() && system[i].contains("cache_control")) end = i + 1;
    if (end == 0) return {};
    std::string out;
    if (request.contains("tools")) out += dump(request["tools"]);
    append_blocks(out, json(system.begin(), system.begin() + static_cast<long>(end)));
    return out;
}

Reply error_reply(int status, const std::string& type, const std::string& message, const std::string& request_id) {
    Reply reply;
    reply.status = status;
    reply.body = dump(json{{"type", "error"}, {"error", {{"type", type}, {"message", message}}}, {"request_id", request_id}});
    return reply;
}

Reply render_answer(const json& answer, const json& request, const Usage& usage, const std::string& message_id,
                    const std::string& request_id) {
    std::map<std::string, std::string> headers;
    if (answer.contains("headers") && answer["headers"].is_object())
        for (const auto& [name, value] : answer["headers"].items())
            headers[name] = value.is_string() ? value.get<std::string>() : dump(value);
    // Runs after the headers object and so overrides a retry-after given there.
    if (answer.contains("retry_after")) {
        const json& wait = answer["retry_after"];
        headers["retry-after"] = wait.is_string() ? wait.get<std::string>() : dump(wait);
    }

    int status = answer.value("status", 200);
    std::string type, message;
    // A preset overwrites the status, which is why an explicit one is applied again further down:
    // rate_limited with status 503 answers 503 but keeps the rate-limit message.
    bool is_error = apply_preset(answer.value("preset", std::string()), status, type, message, headers);
    if (answer.contains("error") && answer["error"].is_object()) {
        is_error = true;
        type = answer["error"].value("type", type);
        message = answer["error"].value("message", message);
        // A bare error would otherwise go out as 200. With the overloaded preset the status is
        // already 529 and stays.
        if (!answer.contains("status") && status == 200) status = 400;
    }
    if (answer.contains("status")) status = answer["status"].get<int>();

    Reply reply;
    // A raw body goes out unchanged and takes precedence over an error, though the status worked
    // out above still applies.
    if (answer.contains("raw_body")) {
        reply.status = status;
        reply.body = answer["raw_body"].get<std::string>();
        reply.content_type = answer.value("content_type", std::string("text/plain"));
    } else if (is_error || status >= 400) {
        // A status of 400 or more is enough for an error body; without a type it becomes
        // api_error.
        reply = error_reply(status, type.empty() ? "api_error" : type, message, request_id);
    } else {
        std::string stop_reason = "end_turn";
        json content = content_of(answer, stop_reason);
        std::string output;
        append_blocks(output, content);
        json usage_object = {{"input_tokens", usage.input_tokens},
                             {"output_tokens", estimate_tokens(output)},
                             {"cache_creation_input_tokens", usage.cache_creation_input_tokens},
                             {"cache_read_input_tokens", usage.cache_read_input_tokens},
                             {"service_tier", "standard"}};
        // Merged last, so a scripted usage replaces only the counts it names.
        if (answer.contains("usage") && answer["usage"].is_object()) usage_object.update(answer["usage"]);
        json body = {{"id", message_id},
                     {"type", "message"},
                     {"role", "assistant"},
                     {"model", request.value("model", std::string("claude-mock"))},
                     {"content", content},
                     {"stop_reason", answer.value("stop_reason", stop_reason)},
                     {"stop_sequence", nullptr},
                     {"usage", usage_object}};
        reply.status = status;
        reply.body = dump(body);
    }
    // Headers are added at the end because error_reply replaces the whole reply, which would drop
    // any set earlier.
    for (auto& [name, value] : headers) reply.headers[name] = value;
    return reply;
}

}  // namespace mock_anthropic
