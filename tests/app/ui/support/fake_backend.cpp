/*
 * Answers the tests' HTTP requests from canned responses keyed by method and path. The constructor
 * fills in defaults, and a later setRoute replaces them. Each request is counted first, then
 * matched against the exact routes, then the prefixes, and otherwise gets a 404.
 */
#include "fake_backend.h"

FakeBackend::FakeBackend() : m_server([this](const FakeRequest& request) { return answer(request); }) {
    setRoute("GET /status", FakeResponse::json(200, R"({"api_key_set":true,"accounts_configured":true,
        "auto_scan_enabled":false,"scan_running":false,"total_seen":0,"interval_hours":4,
        "resume":{"status":"ready","message":""}})"));
    setRoute("GET /results/latest", FakeResponse::json(200, R"({"run":null})"));
    setRoute("GET /results/history", FakeResponse::json(200, R"({"history":[]})"));
    setRoute("GET /email/flags", FakeResponse::json(200, R"({"flags":{}})"));
    setRoute("GET /email/corrections", FakeResponse::json(200, R"({"corrections":[]})"));
    setRoute("GET /config", FakeResponse::json(200, R"({"theme_mode":"dark"})"));
    setRoute("GET /version.json", FakeResponse::json(404, R"({"detail":"Not Found"})"));
}

void FakeBackend::setRoute(const QByteArray& route, const FakeResponse& response) {
    m_routes.insert(route, response);
}

void FakeBackend::setPrefixRoute(const QByteArray& prefix, const FakeResponse& response) {
    // Removing an equal prefix first keeps one entry for each; setting it again moves it to the
    // end of the search order.
    m_prefixRoutes.removeIf([&](const auto& entry) { return entry.first == prefix; });
    m_prefixRoutes.append({prefix, response});
}

int FakeBackend::hits(const QByteArray& route) const {
    return m_hits.value(route);
}

FakeResponse FakeBackend::answer(const FakeRequest& request) {
    QByteArray path = request.target;
    // The query is cut off, so GET /status?x=1 counts and matches as GET /status.
    if (const qsizetype query = path.indexOf('?'); query >= 0) path.truncate(query);
    const QByteArray route = request.method + ' ' + path;
    m_hits[route] += 1;
    if (const auto found = m_routes.constFind(route); found != m_routes.cend()) return *found;
    // The earliest added match wins, not the longest.
    for (const auto& [prefix, response] : m_prefixRoutes)
        if (route.startsWith(prefix)) return response;
    return FakeResponse::json(404, R"({"detail":"Not Found"})");
}
