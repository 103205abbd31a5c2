#pragma once

#include <qcoro/qcorotask.h>
#include <QByteArray>
#include <QList>
#include <QUrl>
#include <chrono>
#include <optional>
#include <utility>

#include "services/http_exchange.h"

class QNetworkAccessManager;

// One request to the cloud project with its own headers. Redirects are not followed: the
// project's endpoints never redirect an API call, and a gateway that does must not get the
// user's token sent on to another place.
namespace CloudHttp {

struct Request {
    Request(QByteArray method, QUrl url) : method(std::move(method)), url(std::move(url)) {}

    QByteArray method;
    QUrl url;
    QList<std::pair<QByteArray, QByteArray>> headers;
    std::optional<QByteArray> jsonBody;
    std::chrono::milliseconds timeout{30'000};
};

// Any HTTP status is an answer. Throws TimeoutException / TransportException when none arrives.
QCoro::Task<HttpExchange::Answer> send(QNetworkAccessManager& network, Request request);

// "<base><path>?k=v&…" with every key and value percent-encoded ("+" included, which PostgREST
// would otherwise read as a blank).
QUrl address(const QUrl& base, const QString& path, const QList<std::pair<QString, QString>>& query = {});

}  // namespace CloudHttp
