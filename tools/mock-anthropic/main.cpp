// quillory-mock-anthropic: a scriptable stand-in for the Anthropic Messages API (see README.md).
#include <httplib.h>

#include "../common/mock_server.h"
#include <signal.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

#include "mock_state.h"

namespace {

using mock_anthropic::json;
using mock_anthropic::MockState;
using mock_anthropic::Reply;

// Length of a hang when the answer gives none. The milliseconds type turns ten minutes into
// 600000, the count that handle_messages falls back on; a larger hang_ms is not cut down to it.
constexpr std::chrono::milliseconds kLongestHang{std::chrono::minutes(10)};

struct Options {
    std::string host = "127.0.0.1";
    int port = 0;
    std::string script_file;
    long long cache_min_tokens = 4096;
};

[[noreturn]] void usage_and_exit() {
    std::cerr
        << "usage: quillory-mock-anthropic [--host 127.0.0.1] [--port 0] [--rules FILE] [--cache-min-tokens 4096]\n";
    std::exit(2);
}

// Options come in pairs of name and value, so a name left at the end without a value, --help alone
// included, prints the usage text and exits with 2. When an option is repeated, the last value
// wins.
Options parse_arguments(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        std::string name = argv[i];
        if (i + 1 >= argc) usage_and_exit();
        std::string value = argv[++i];
        if (name == "--host")
            options.host = value;
        else if (name == "--port")
            options.port = std::stoi(value);
        else if (name == "--rules")
            options.script_file = value;
        else if (name == "--cache-min-tokens")
            options.cache_min_tokens = std::stoll(value);
        else
            usage_and_exit();
    }
    return options;
}

json read_script(const std::string& path) {
    // With no file the script is null rather than an empty object. MockState then loads nothing
    // and keeps its built-in default.
    if (path.empty()) return json();
    std::ifstream in(path);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::stringstream text;
    text << in.rdbuf();
    return json::parse(text.str());
}

// The replace handler swaps invalid UTF-8 for the replacement character. Without it dump would
// throw on such bytes, which can come in through a request path or an exception text.
std::string dump(const json& value) {
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

void send(httplib::Response& res, const Reply& reply) {
    res.status = reply.status;
    for (const auto& [name, value] : reply.headers) res.set_header(name, value);
    res.set_content(reply.body, reply.content_type);
}

// Refusals the real endpoint makes before it looks at the prompt.
std::optional<Reply> refusal(const httplib::Request& req, const json& body, const std::string& request_id) {
    // Either credential header passes, whatever its value. The first failed check decides, so a
    // request with no key and a broken body gets 401, not 400.
    if (!req.has_header("x-api-key") && !req.has_header("Authorization"))
        return mock_anthropic::error_reply(401, "authentication_error", "x-api-key header is required", request_id);
    if (!req.has_header("anthropic-version"))
        return mock_anthropic::error_reply(400, "invalid_request_error", "anthropic-version: header is required",
                                           request_id);
    if (!body.is_object())
        return mock_anthropic::error_reply(400, "invalid_request_error", "The request body is not valid JSON.",
                                           request_id);
    // Only presence counts here, so a null value passes. With both max_tokens and messages absent,
    // the answer names max_tokens.
    for (const char* field : {"model", "max_tokens", "messages"})
        if (!body.contains(field))
            return mock_anthropic::error_reply(400, "invalid_request_error", std::string(field) + ": Field required",
                                               request_id);
    return std::nullopt;
}

// Recording comes before the refusal check, so refused requests show up in /_mock/requests too.
// Picking comes after it, so a refused request uses up no queued answer and no rule count.
void handle_messages(MockState& state, const httplib::Request& req, httplib::Response& res) {
    const long long number = state.next_number();
    const std::string request_id = "req_mock_" + std::to_string(number);
    res.set_header("request-id", request_id);
    // Parsing without exceptions yields a discarded value for a bad body. It is swapped for null
    // below, which can be recorded and which refusal turns down as not an object.
    json body = json::parse(req.body, nullptr, false);
    std::map<std::string, std::string> headers;
    for (const auto& [name, value] : req.headers) {
        // httplib files the peer's addresses among the headers; they were never sent.
        if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT") continue;
        std::string lower = name;
        for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // Rules look header names up exactly, so X-Api-Key is stored as x-api-key and a rule has
        // to spell it that way. Of repeated headers, the last one read stays.
        headers[lower] = value;
    }
    state.record(json{{"index", number},
                      {"method", req.method},
                      {"path", req.path},
                      {"headers", headers},
                      {"body", body.is_discarded() ? json() : body},
                      {"body_bytes", req.body.size()}});
    if (auto refused = refusal(req, body.is_discarded() ? json() : body, request_id)) return send(res, *refused);

    json answer = state.pick_answer(body, headers);
    // A hang and a delay add up when an answer has both. A wait that is cut short does not cancel
    // the request: the reply is still built and sent.
    if (answer.value("hang", false))
        state.hang(std::chrono::milliseconds(answer.value("hang_ms", kLongestHang.count())));
    if (answer.contains("delay_ms")) state.hang(std::chrono::milliseconds(answer["delay_ms"].get<long long>()));
    send(res, mock_anthropic::render_answer(answer, body, state.usage_for(body), "msg_mock_" + std::to_string(number),
                                            request_id));
}

// Admin handlers answer 400 with the reason when a script does not make sense.
template <typename Action>
void admin(httplib::Response& res, Action action) {
    // Errors in a script's structure and JSON parse errors both end in the 400 below. A null
    // result means the action has nothing to report and becomes {"ok":true}.
    try {
        json result = action();
        res.set_content(dump(result.is_null() ? json{{"ok", true}} : result), "application/json");
    } catch (const std::exception& e) {
        res.status = 400;
        res.set_content(dump(json{{"error", e.what()}}), "application/json");
    }
}

// The handlers keep a reference to state, so it must outlive server. The inner lambdas run before
// admin returns, which keeps their references to the request valid.
void add_routes(httplib::Server& server, MockState& state) {
    server.Post("/v1/messages",
                [&](const httplib::Request& req, httplib::Response& res) { handle_messages(state, req, res); });
    server.Post("/_mock/rules", [&](const httplib::Request& req, httplib::Response& res) {
        admin(res, [&] {
            state.set_rules(json::parse(req.body), req.get_param_value("append") == "true");
            return json();
        });
    });
    server.Post("/_mock/queue", [&](const httplib::Request& req, httplib::Response& res) {
        admin(res, [&] {
            state.enqueue(json::parse(req.body));
            return json();
        });
    });
    server.Post("/_mock/default", [&](const httplib::Request& req, httplib::Response& res) {
        admin(res, [&] {
            state.set_default(json::parse(req.body));
            return json();
        });
    });
    server.Post("/_mock/script", [&](const httplib::Request& req, httplib::Response& res) {
        admin(res, [&] {
            state.load_script(json::parse(req.body));
            return json();
        });
    });
    server.Get("/_mock/requests", [&](const httplib::Request&, httplib::Response& res) {
        admin(res, [&] { return json{{"requests", state.requests()}}; });
    });
    server.Post("/_mock/reset", [&](const httplib::Request&, httplib::Response& res) {
        admin(res, [&] {
            state.reset();
            return json();
        });
    });
    server.Get("/_mock/health", [&](const httplib::Request&, httplib::Response& res) {
        admin(res, [&] { return json{{"ok", true}}; });
    });
    server.set_error_handler([](const httplib::Request& req, httplib::Response& res) {
        // httplib calls this for error statuses in general. Leaving the others alone keeps the
        // bodies that handlers wrote, such as a 401 from refusal.
        if (res.status != 404) return;
        res.set_content(dump(json{{"type", "error"},
                                  {"error", {{"type", "not_found_error"}, {"message", "Not found: " + req.path}}}}),
                        "application/json");
    });
    // Takes what escapes a handler outside admin, for instance the type error from a delay_ms that
    // is a string. Rethrowing is how the message is reached.
    server.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr ep) {
        std::string what = "unknown failure";
        try {
            std::rethrow_exception(ep);
        } catch (const std::exception& e) {
            what = e.what();
        } catch (...) {
        }
        res.status = 500;
        res.set_content(
            dump(json{{"type", "error"}, {"error", {{"type", "api_error"}, {"message", "mock-anthropic: " + what}}}}),
            "application/json");
    });
}

}  // namespace

int main(int argc, char** argv) {
    Options options = parse_arguments(argc, argv);
    // Signals go to one waiting thread, which stops the server cleanly (hung answers included).
    const sigset_t stop_signals = quillory::tools::block_stop_signals();

    // The pointer lets the state be built inside the try block and live on after it. Declared
    // before server, it is also destroyed after it.
    std::unique_ptr<MockState> state;
    try {
        state = std::make_unique<MockState>(read_script(options.script_file), options.cache_min_tokens);
    } catch (const std::exception& e) {
        std::cerr << "mock-anthropic: bad script: " << e.what() << "\n";
        return 2;
    }
    httplib::Server server;
    add_routes(server, *state);
    // The callback wakes hung handlers; without it a worker could sit out its whole hang while the
    // server waits for it to finish.
    return quillory::tools::serve_until_stopped(server, "mock-anthropic", options.host, options.port, stop_signals,
                                                [&] { state->shut_down(); });
}
