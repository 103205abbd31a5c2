#pragma once

#include <qcoro/qcorotask.h>
#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>
#include <chrono>
#include <optional>
#include <utility>

#include "services/http_exchange.h"

class QNetworkAccessManager;

// The scout's outside requests: like HttpExchange, plus request headers (API keys travel in them)
// and a time limit that is always set.
namespace ScoutHttp {

using Pairs = QList<std::pair<QString, QString>>;

struct Request {
    QByteArray method = "GET";
    QUrl url;
    QList<std::pair<QByteArray, QByteArray>> headers;
    std::optional<QByteArray> body;  // sent as is; give the content type among the headers
    std::chrono::milliseconds timeout{20'000};
};

// Any status is an answer. Throws TimeoutException or TransportException when none arrives.
QCoro::Task<HttpExchange::Answer> send(QNetworkAccessManager& network, Request request);

// `base` (any path it has is kept) + `path` + the query parameters in the given order, each value
// percent-encoded as one URI component.
QUrl endpoint(const QUrl& base, const QString& path, const Pairs& query = {});

// The environment variable when set and not empty, else the fallback.
QUrl baseUrlFromEnvironment(const char* variable, const char* fallback);

}  // namespace ScoutHttp
