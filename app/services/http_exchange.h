#pragma once

#include <qcoro/qcorotask.h>
#include <QByteArray>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QUrl>
#include <chrono>
#include <optional>

class QNetworkAccessManager;
class QHttpMultiPart;

// One HTTP request/answer pair over a QNetworkAccessManager, as the app's services need it: any
// status code is an answer; only a missing answer is a failure.
namespace HttpExchange {

struct Request {
    Request(QByteArray method, QUrl url) : method(std::move(method)), url(std::move(url)) {}

    QByteArray method;
    QUrl url;
    std::optional<QByteArray> jsonBody;                // sent with Content-Type: application/json
    QHttpMultiPart* multipart = nullptr;               // taken over by the exchange
    std::optional<std::chrono::milliseconds> timeout;  // none: as long as the connection lives
    QList<std::pair<QByteArray, QByteArray>> headers;  // extra raw headers, such as Authorization
};

struct Answer {
    int status = 0;
    QByteArray bytes;
    QByteArray contentType;
    QByteArray contentRange;  // the cloud's table reads say which rows they hold
    QString body;             // decoded by the charset rules below
};

// Sends the request. Throws TimeoutException when the time-out ends the wait and
// TransportException when no HTTP answer arrives for any other reason.
QCoro::Task<Answer> send(QNetworkAccessManager& network, Request request);

// UTF-8 when the answer is JSON without a declared charset, the declared charset when there is one
// (Latin-1 when it is unknown), Latin-1 otherwise. Malformed bytes become U+FFFD.
QString decodeBody(const QByteArray& bytes, const QByteArray& contentType);

// The answer's text parsed as JSON; FormatException when it is not JSON.
QJsonValue parseJson(const QString& text);

// Percent-encodes one URI component: everything but letters, digits and - _ . ! ~ * ' ( ).
QString encodeComponent(const QString& text);

}  // namespace HttpExchange
