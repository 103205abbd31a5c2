/*
 * Assembles the emulator: one HTTP server on the loopback address, with an API-key gate in front
 * of the auth and REST routes, each API on its own database connection. The constructor connects,
 * loads the catalog, creates the publishable key and mounts the routes. The caller must then call
 * bind, which fixes the port and base_url, before serve. The settings held in Impl are shared by
 * reference with the auth routes, so values filled in later reach them.
 */
#include "emulator.h"

#include <httplib.h>

#include "auth_api.h"
#include "catalog.h"
#include "http_util.h"
#include "jwt.h"
#include "pg_client.h"
#include "rest_api.h"

namespace quillory::cloud_emulator {
namespace {

// libpq passes "options" to the server at connection start, so the session runs in UTC whatever
// the server's default time zone is.
std::map<std::string, std::string> connection_parameters(const DatabaseAddress& address, const std::string& user) {
    return {{"host", address.host},
            {"port", address.port},
            {"user", user},
            {"dbname", address.database},
            {"application_name", "quillory-cloud-emulator"},
            {"options", "-c TimeZone=UTC"}};
}

// Supabase's gateway answers before GoTrue or PostgREST when the project key is missing or wrong.
bool gateway_refuses(const httplib::Request& request, httplib::Response& response, const Settings& settings) {
    // The header wins whenever it is present, even if empty; the query parameter is read only when
    // there is no header.
    std::string key =
        request.has_header("apikey") ? request.get_header_value("apikey") : query_value(request, "apikey");
    if (key.empty()) {
        send_json(response, 401,
                  json{{"message", "No API key found in request"},
                       {"hint", "No `apikey` request header or url param was found."}});
        return true;
    }
    if (key != settings.publishable_key) {
        send_json(response, 401,
                  json{{"message", "Invalid API key"},
                       {"hint", "Double check your Supabase `anon` or `service_role` API key."}});
        return true;
    }
    return false;
}

// The browser legs of a sign-in carry no key, as the hosted service's do not either.
bool is_browser_leg(const std::string& path) {
    return path == "/auth/v1/authorize" || path == "/auth/v1/callback" || path.rfind("/auth/v1/test-provider/", 0) == 0;
}

}  // namespace

// Member order matters: settings and admin must exist before auth takes references to them and
// before Catalog::load queries through admin. The server comes last, so it is destroyed first,
// while the objects its handlers point to still exist.
struct Emulator::Impl {
    Impl(const DatabaseAddress& database, Settings settings_in)
        : settings(std::move(settings_in)),
          admin(connection_parameters(database, database.admin_user)),
          rest_connection(connection_parameters(database, database.rest_user)),
          auth(admin, settings),
          rest(rest_connection, Catalog::load(admin), settings) {}

    Settings settings;
    PgConnection admin;
    PgConnection rest_connection;
    AuthApi auth;
    RestApi rest;
    httplib::Server server;
};

Emulator::Emulator(const DatabaseAddress& database, Settings settings)
    : m_impl(std::make_unique<Impl>(database, std::move(settings))) {
    Settings& current = m_impl->settings;
    // Replaces any key passed in by the caller. It is set before requests can arrive, and the gate
    // compares against this value.
    current.publishable_key = make_publishable_key(current.jwt_secret);
    httplib::Server& server = m_impl->server;
    // The server takes ownership of the pool. Four workers handle requests, but the auth routes
    // still run one at a time on their connection's lock.
    server.new_task_queue = [] { return new httplib::ThreadPool(4); };
    server.set_payload_max_length(50 * 1024 * 1024);
    // Runs before routing: Handled ends the request with the refusal already written, Unhandled
    // lets it go on to its route.
    server.set_pre_routing_handler([this](const httplib::Request& request, httplib::Response& response) {
        if (is_browser_leg(request.path)) return httplib::Server::HandlerResponse::Unhandled;
        return gateway_refuses(request, response, m_impl->settings) ? httplib::Server::HandlerResponse::Handled
                                                                    : httplib::Server::HandlerResponse::Unhandled;
    });
    m_impl->auth.mount(server);
    m_impl->rest.mount(server);
}

// Defined here because unique_ptr needs the complete Impl to delete it, and the type is complete
// only in this file.
Emulator::~Emulator() = default;

int Emulator::bind(int port) {
    httplib::Server& server = m_impl->server;
    int bound = port == 0 ? server.bind_to_any_port("127.0.0.1") : (server.bind_to_port("127.0.0.1", port) ? port : -1);
    if (bound > 0) m_impl->settings.base_url = "http://127.0.0.1:" + std::to_string(bound);
    return bound;
}

void Emulator::serve() {
    // Blocks the calling thread until stop is called, so stop has to come from another thread.
    m_impl->server.listen_after_bind();
}
void Emulator::stop() {
    m_impl->server.stop();
}
const Settings& Emulator::settings() const {
    return m_impl->settings;
}

std::string make_publishable_key(const std::string& jwt_secret) {
    // The key is itself a JWT with the anon role and a fixed, distant expiry. Since iat is the
    // current time, a key made at another second differs even with the same secret.
    json claims = {{"iss", "supabase-demo"}, {"role", "anon"}, {"iat", jwt::unix_seconds()}, {"exp", 4102444800LL}};
    return jwt::sign_hs256(claims, jwt_secret);
}

}  // namespace quillory::cloud_emulator
