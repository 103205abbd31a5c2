#include "http_server.h"

#include <httplib.h>
#include <sys/socket.h>

#include <charconv>
#include <iostream>
#include <mutex>
#include <optional>
#include <regex>

#include "api_token.h"
#include "deadline_server.h"
#include "engine/store/config_manager.h"
#include "engine/text/ascii.h"
#include "http_error.h"
#include "routes.h"

namespace quillory::api {
namespace {

struct CompiledRoute {
    const Route* route;
    std::regex pattern;
    std::vector<std::string> names;
};

std::vector<CompiledRoute> compile_routes() {
    std::vector<CompiledRoute> compiled;
    static const std::regex parameter(R"(\{([a-z_]+)\})");
    for (auto& route : routes()) {
        std::string path = route.path;
        std::vector<std::string> names;
        for (std::sregex_iterator it(path.begin(), path.end(), parameter), end; it != end; ++it)
            names.push_back((*it)[1]);
        std::string pattern = "^" + std::regex_replace(path, parameter, "([^/]+)") + "$";
        compiled.push_back({&route, std::regex(pattern), names});
    }
    return compiled;
}

void send_json(httplib::Response& res, int status, const json& body) {
    res.status = status;
    res.set_content(json_util::dump_compact(body), "application/json");
}

void send_detail(httplib::Response& res, int status, const json& detail) {
    send_json(res, status, json{{"detail", detail}});
}

bool is_json_content_type(const std::string& value) {
    auto media = value.substr(0, value.find(';'));
    while (!media.empty() && media.back() == ' ') media.pop_back();
    return ascii::lower(media) == "application/json";
}

// Path parameters are cut from the raw path and decoded afterwards, so an encoded "/" inside a
// uid stays part of the uid instead of splitting the path.
std::string percent_decode(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            out.push_back(static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16)));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

// Refusals the HTTP library makes before a request reaches the route table.
const char* library_refusal_text(int status) {
    switch (status) {
        case 400:
            return "Bad Request";
        case 404:
            return "Not Found";
        case 408:
            return "Request Timeout";
        case 413:
            return "Request body too large.";
        case 414:
            return "URI Too Long";
        case 431:
            return "Request Header Fields Too Large";
        case 500:
            return "Internal server error";
        default:
            return "Request refused";
    }
}

bool is_open_to_all(const httplib::Request& req) {
    if (req.method != "GET" && req.method != "HEAD") return false;
    const std::string path = req.target.substr(0, req.target.find('?'));
    for (const Route& route : routes())
        if (route.path == path && is_open_route(route)) return true;
    return false;
}

// The one Content-Length header as a number; none when there are several or it is not all digits,
// which the library would read its own way (the first of several, digits up to the first other
// character) and so read another length than the one checked.
std::optional<size_t> content_length(const httplib::Request& req) {
    if (req.get_header_value_count("Content-Length") != 1) return std::nullopt;
    const std::string& text = req.get_header_value("Content-Length");
    size_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

struct HttpServer::Impl {
    explicit Impl(Service& service)
        : service(service), port(service.port), token(service.api_token), compiled(compile_routes()) {}

    Service& service;
    const int port;
    const std::string token;
    const std::vector<CompiledRoute> compiled;
    DeadlineServer server{kRequestDeadline};
    // The handlers and the modules under them were written for one request at a time.
    std::mutex handler_mutex;

    bool trusted_host(const std::string& host) const {
        auto suffix = ":" + std::to_string(port);
        return host == "127.0.0.1" + suffix || host == "localhost" + suffix;
    }

    bool trusted_origin(const std::string& origin) const {
        auto suffix = ":" + std::to_string(port);
        return origin == "http://127.0.0.1" + suffix || origin == "http://localhost" + suffix;
    }

    // The reason to refuse a request, judged on its headers alone, so it runs before the library
    // reads a body: a refused caller cannot make us read one.
    std::optional<std::pair<int, const char*>> refusal(const httplib::Request& req) const {
        // Requests under another host name are how a web page reaches us through DNS rebinding;
        // requests from another origin are cross-site form posts or scripts. Neither is the app.
        if (!trusted_host(req.get_header_value("Host"))) return std::pair{421, "Misdirected Request"};
        if (req.has_header("Origin") && !trusted_origin(req.get_header_value("Origin")))
            return std::pair{403, "Cross-origin requests are not allowed."};
        // Whatever its value or count, a transfer coding makes the library read a body of unknown
        // length (chunked, or up to the connection's end) before any size limit applies; the app
        // always sends Content-Length.
        if (req.has_header("Transfer-Encoding")) return std::pair{411, "Length Required"};
        // Any local user can reach the port; only the owner can read the token file.
        if (!is_open_to_all(req) &&
            !api_token::same_token(api_token::bearer_token(req.get_header_value("Authorization")), token))
            return std::pair{401, "Not authenticated"};
        if (req.has_header("Content-Length")) {
            const auto length = content_length(req);
            if (!length) return std::pair{400, "Bad Request"};
            if (*length > body_limit(req)) return std::pair{413, "Request body too large."};
        }
        return std::nullopt;
    }

    // The route the method and raw path name; `path_known` tells a path served for other methods.
    const CompiledRoute* find_route(const std::string& method, const std::string& raw_path, std::smatch& groups,
                                    bool& path_known) const {
        path_known = false;
        for (auto& candidate : compiled) {
            std::smatch found;
            if (!std::regex_match(raw_path, found, candidate.pattern)) continue;
            path_known = true;
            if (method == candidate.route->method) {
                groups = std::move(found);
                return &candidate;
            }
        }
        return nullptr;
    }

    static std::string route_method(const httplib::Request& req) { return req.method == "HEAD" ? "GET" : req.method; }
    static std::string raw_path(const httplib::Request& req) { return req.target.substr(0, req.target.find('?')); }

    // The most a request may announce before its body is read: an upload for the upload route,
    // a JSON document for everything else (other routes read no body, but refuse it the same way).
    size_t body_limit(const httplib::Request& req) const {
        const std::string path = raw_path(req);
        std::smatch groups;
        bool path_known = false;
        const CompiledRoute* match = find_route(route_method(req), path, groups, path_known);
        return match && match->route->body == Body::Multipart ? kMaxUpload + kMaxUploadEnvelope : kMaxJsonBody;
    }

    bool refused(const httplib::Request& req, httplib::Response& res) const {
        auto reason = refusal(req);
        if (!reason) return false;
        if (reason->first == 401) res.set_header("WWW-Authenticate", "Bearer");
        send_detail(res, reason->first, reason->second);
        return true;
    }

    void handle(const httplib::Request& req, httplib::Response& res) {
        std::lock_guard<std::mutex> one_at_a_time(handler_mutex);
        const std::string path = raw_path(req);  // the groups point into it
        std::smatch groups;
        bool path_known = false;
        const CompiledRoute* match = find_route(route_method(req), path, groups, path_known);
        if (!match) return send_detail(res, path_known ? 405 : 404, path_known ? "Method Not Allowed" : "Not Found");

        Request request;
        for (size_t i = 0; i < match->names.size(); ++i)
            request.path[match->names[i]] = percent_decode(groups[i + 1].str());
        for (auto& [key, value] : req.params) request.query.emplace(key, value);
        auto question = req.target.find('?');
        if (question != std::string::npos) request.raw_query = req.target.substr(question + 1);

        if (match->route->body == Body::Json && !req.body.empty()) {
            // Checked again on the body as read: a Content-Encoding the library decodes can make it larger.
            if (req.body.size() > kMaxJsonBody) return send_detail(res, 413, "Request body too large.");
            if (!is_json_content_type(req.get_header_value("Content-Type")))
                return send_detail(res, 415, "Content-Type must be application/json.");
            request.body = json_util::parse_or_discarded(req.body);
            if (request.body.is_discarded()) {
                return send_detail(res, 422,
                                   json::array({json{{"type", "json_invalid"},
                                                     {"loc", json::array({"body"})},
                                                     {"msg", "JSON decode error"},
                                                     {"input", nullptr}}}));
            }
        }
        if (match->route->body == Body::Multipart) {
            for (auto& [name, file] : req.files) request.files[name] = UploadedFile{file.filename, file.content};
        }

        try {
            Reply reply = match->route->handler(request, service);
            if (auto* page = std::get_if<HtmlPage>(&reply)) {
                res.status = 200;
                res.set_content(page->html, "text/html; charset=utf-8");
            } else {
                send_json(res, 200, std::get<json>(reply));
            }
        } catch (const HttpError& e) {
            send_detail(res, e.status, e.detail);
        } catch (const config_manager::SecretsUnavailable& e) {
            send_detail(res, 503, e.what());
        } catch (const std::exception& e) {
            std::cerr << "[SERVER] Error: " << req.method << " " << match->route->path << " failed: " << e.what()
                      << std::endl;
            send_detail(res, 500, std::string("Internal server error: ") + e.what());
        }
    }
};

HttpServer::HttpServer(Service& service) : m_impl(std::make_unique<Impl>(service)) {
    auto& server = m_impl->server;
    server.new_task_queue = [] { return new httplib::ThreadPool(kWorkers); };
    server.set_tcp_nodelay(true);
    // The library's default SO_REUSEPORT would let a second backend share the port and take half
    // the requests; a taken port must fail start-up instead.
    server.set_socket_options([](int sock) {
        int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
    });
    // Reads end at the request's deadline (DeadlineServer); each write waits at most this long.
    server.set_write_timeout(10);
    server.set_payload_max_length(kMaxUpload + kMaxUploadEnvelope);
    auto handler = [impl = m_impl.get()](const httplib::Request& req, httplib::Response& res) {
        impl->handle(req, res);
    };
    const std::string any = ".*";
    server.Get(any, handler);
    server.Post(any, handler);
    server.Put(any, handler);
    server.Patch(any, handler);
    server.Delete(any, handler);
    server.Options(any, handler);
    // A request without Content-Length has no body (RFC 9112; Transfer-Encoding is refused), but
    // the library would read one until the connection ends; answer such requests before it reads.
    server.set_pre_routing_handler([impl = m_impl.get()](const httplib::Request& req, httplib::Response& res) {
        if (impl->refused(req, res)) return httplib::Server::HandlerResponse::Handled;
        if (req.has_header("Content-Length")) return httplib::Server::HandlerResponse::Unhandled;
        impl->handle(req, res);
        return httplib::Server::HandlerResponse::Handled;
    });
    server.set_error_handler(httplib::Server::HandlerWithResponse([](const httplib::Request&, httplib::Response& res) {
        if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
        send_detail(res, res.status, library_refusal_text(res.status));
        return httplib::Server::HandlerResponse::Handled;
    }));
    server.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
        send_detail(res, 500, "Internal server error");
    });
}

HttpServer::~HttpServer() = default;

bool HttpServer::bind() {
    return m_impl->server.bind_to_port("127.0.0.1", m_impl->port);
}

void HttpServer::serve() {
    m_impl->server.listen_after_bind();
}

void HttpServer::stop() {
    m_impl->server.stop();
}

}  // namespace quillory::api
