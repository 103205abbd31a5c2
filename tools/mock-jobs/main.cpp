// quillory-mock-jobs: a scriptable stand-in for the JSearch and Adzuna search APIs (see README.md).
#include <httplib.h>

#include "../common/mock_server.h"
#include <signal.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

#include "jobs_state.h"

namespace {

using mock_jobs::JobsState;
using mock_jobs::json;
using mock_jobs::QueryPairs;
using mock_jobs::Service;

// The defaults stand for options that are not given. An empty script_file means no start script,
// and read_script then returns null.
struct Options {
    std::string host = "127.0.0.1";
    int port = 0;
    std::string script_file;
};

[[noreturn]] void usage_and_exit() {
    std::cerr << "usage: quillory-mock-jobs [--host 127.0.0.1] [--port 0] [--script FILE]\n";
    std::exit(2);
}

// Reads the arguments in pairs, a name and then its value, so "--port 8080 --script a.json" takes
// two turns of the loop. A name without a value, or an unknown name, ends the program with status
// 2. A repeated option keeps its last value.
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
        else if (name == "--script")
            options.script_file = value;
        else
            usage_and_exit();
    }
    return options;
}

// An empty path gives a null json as the start script. An unreadable file or malformed JSON
// throws, and main reports it and returns 2.
json read_script(const std::string& path) {
    if (path.empty()) return json();
    std::ifstream in(path);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::stringstream text;
    text << in.rdbuf();
    return json::parse(text.str());
}

// The query parameters in the order the client sent them (httplib's own map sorts them by name).
QueryPairs query_in_order(const std::string& target) {
    QueryPairs pairs;
    const auto mark = target.find('?');
    if (mark == std::string::npos) return pairs;
    std::stringstream rest(target.substr(mark + 1));
    std::string piece;
    while (std::getline(rest, piece, '&')) {
        // "a=1&&b=2" yields an empty piece between the two ampersands, which must not become a
        // pair.
        if (piece.empty()) continue;
        const auto equals = piece.find('=');
        // The split is at the first '=', so "q=a=b" gives q and "a=b". Without a '=', substr(0,
        // npos) takes the whole piece as the key and the value stays empty.
        const std::string key = piece.substr(0, equals);
        const std::string value = equals == std::string::npos ? std::string() : piece.substr(equals + 1);
        // Decoding comes after the splitting, so an encoded & or = inside a value does not cut it.
        // The true flag also turns + into a space: "c%2B%2B+dev" becomes "c++ dev".
        pairs.emplace_back(httplib::detail::decode_url(key, true), httplib::detail::decode_url(value, true));
    }
    return pairs;
}

// Names are lowered so that lookups such as x-rapidapi-key work however the client spelled them.
// If a name comes twice, the later value replaces the earlier one.
json headers_of(const httplib::Request& req) {
    json headers = json::object();
    for (const auto& [name, value] : req.headers) {
        // httplib files the peer's addresses among the headers; they were never sent.
        if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT") continue;
        std::string lower = name;
        // The cast to unsigned char is needed because std::tolower is undefined for negative char
        // values.
        for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        headers[lower] = value;
    }
    return headers;
}

void send(httplib::Response& res, const mock_jobs::Reply& reply) {
    res.status = reply.status;
    res.set_content(reply.body, reply.content_type);
}

// Records first, then checks the credentials, then asks for an answer. A refused request therefore
// still shows under /_mock/requests, but returns before state.answer could spend a rule on it.
void handle_search(JobsState& state, Service service, const httplib::Request& req, httplib::Response& res) {
    const QueryPairs query = query_in_order(req.target);
    json query_json = json::array();
    // Pairs in an array keep the order and the repeated keys, which a JSON object would lose.
    for (const auto& [key, value] : query) query_json.push_back(json::array({key, value}));
    const json headers = headers_of(req);
    state.record(json{{"service", service == Service::JSearch ? "jsearch" : "adzuna"},
                      {"method", req.method},
                      {"path", req.path},
                      {"target", req.target},
                      {"query", query_json},
                      {"headers", headers}});
    // The refusals each service makes before it searches.
    if (service == Service::JSearch && !headers.contains("x-rapidapi-key")) {
        res.status = 401;
        res.set_content(mock_jobs::dump(json{{"message",
                                              "Invalid API key. Go to https://docs.rapidapi.com/docs/keys "
                                              "for more info."}}),
                        "application/json");
        return;
    }
    // Here the credentials are query parameters, and one missing is enough for the refusal. Only
    // their presence counts, and the body is HTML, so a client meets an error it cannot parse as
    // JSON.
    if (service == Service::Adzuna && (!req.has_param("app_id") || !req.has_param("app_key"))) {
        res.status = 400;
        res.set_content("<html><body><h1>Bad Request</h1><p>app_id and app_key are required</p></body></html>",
                        "text/html");
        return;
    }
    const mock_jobs::Reply reply = state.answer(service, query);
    // The reply is chosen before the wait. A reset during the delay ends the wait early, and this
    // reply is still sent.
    if (reply.delay.count() > 0) state.delay(reply.delay);
    send(res, reply);
}

// Runs an admin action and writes its result. A null result means success with nothing to tell and
// becomes {"ok": true}; a std::exception becomes a 400 with its text.
template <typename Action>
void admin(httplib::Response& res, Action action) {
    try {
        json result = action();
        res.set_content(mock_jobs::dump(result.is_null() ? json{{"ok", true}} : result), "application/json");
    } catch (const std::exception& e) {
        res.status = 400;
        res.set_content(mock_jobs::dump(json{{"error", e.what()}}), "application/json");
    }
}

// The handlers hold the state by reference, so it must outlive the server.
void add_routes(httplib::Server& server, JobsState& state) {
    server.Get("/search-v2", [&](const httplib::Request& req, httplib::Response& res) {
        handle_search(state, Service::JSearch, req, res);
    });
    server.Get("/v1/api/jobs/us/search/1", [&](const httplib::Request& req, httplib::Response& res) {
        handle_search(state, Service::Adzuna, req, res);
    });
    server.Post("/_mock/script", [&](const httplib::Request& req, httplib::Response& res) {
        admin(res, [&] {
            // Parsing inside the action lets admin answer a malformed body with a 400 instead of
            // the 500 below.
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
    // Catches what escapes a handler, such as a failure in handle_search. Something not derived
    // from std::exception keeps the text "unknown failure".
    server.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr ep) {
        std::string what = "unknown failure";
        try {
            std::rethrow_exception(ep);
        } catch (const std::exception& e) {
            what = e.what();
        } catch (...) {
        }
        res.status = 500;
        res.set_content(mock_jobs::dump(json{{"message", "mock-jobs: " + what}}), "application/json");
    });
}

}  // namespace

int main(int argc, char** argv) {
    Options options = parse_arguments(argc, argv);
    // Signals go to one waiting thread, which stops the server cleanly (delayed answers included).
    const sigset_t stop_signals = quillory::tools::block_stop_signals();

    std::unique_ptr<JobsState> state;
    try {
        // Building the state inside the try means that a script its constructor rejects also ends
        // with status 2, before a server exists.
        state = std::make_unique<JobsState>(read_script(options.script_file));
    } catch (const std::exception& e) {
        std::cerr << "mock-jobs: bad script: " << e.what() << "\n";
        return 2;
    }
    // Declared after state and so destroyed before it, which keeps the references in the routes
    // valid.
    httplib::Server server;
    add_routes(server, *state);
    // shut_down wakes handlers waiting in delay, so stopping does not have to sit out a long
    // scripted delay.
    return quillory::tools::serve_until_stopped(server, "mock-jobs", options.host, options.port, stop_signals,
                                                [&] { state->shut_down(); });
}
