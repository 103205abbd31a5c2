#pragma once

#include <QByteArray>
#include <QMap>

#include "fake_http_server.h"

// A backend stand-in: a route table ("GET /status" → answer) over the fake HTTP server, filled
// with what the state object's first load asks for. While offline every request is hung up on.
// The proof challenge is the server's (FakeHttpServer::proveWithTokenOf).
class FakeBackend {
public:
    FakeBackend();

    // `route`: method, blank, path without the query.
    void setRoute(const QByteArray& route, const FakeResponse& response);
    // Answers every route that starts with `prefix` and has no exact route of its own.
    void setPrefixRoute(const QByteArray& prefix, const FakeResponse& response);
    void setOnline(bool online) { m_server.setOnline(online); }
    // How many requests reached a route.
    int hits(const QByteArray& route) const;
    int port() const { return m_server.port(); }
    QUrl url() const { return m_server.url(); }
    FakeHttpServer& server() { return m_server; }

private:
    FakeResponse answer(const FakeRequest& request);

    FakeHttpServer m_server;
    QMap<QByteArray, FakeResponse> m_routes;
    QList<std::pair<QByteArray, FakeResponse>> m_prefixRoutes;
    QMap<QByteArray, int> m_hits;
};
