#pragma once

#include <qcoro/qcorotask.h>
#include <QByteArray>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QUrl>
#include <chrono>
#include <optional>
#include <utility>

class QNetworkAccessManager;
class QHttpMultiPart;

// The app core's one way to send an HTTP request: to the backend, the update site, the cloud
// project, the job services and the Messages API. Any status code is an answer; only a missing
// answer is a failure.
namespace HttpExchange {

using Pairs = QList<std::pair<QString, QString>>;

// How a time-out names the peer: its whole address, or only its host name where the address
// carries keys in its query or its paths mean nothing to the reader.
enum class PeerName { Address, Host };

struct Request {
    Request(QByteArray method, QUrl url) : method(std::move(method)), url(std::move(url)) {}

    QByteArray method;
    QUrl url;
    QList<std::pair<QByteArray, QByteArray>> headers;  // raw headers, such as Authorization or API keys
    std::optional<QByteArray> jsonBody;                // sent with Content-Type: application/json
    std::optional<QByteArray> body;                    // sent as is; the content type goes among the headers
    QHttpMultiPart* multipart = nullptr;               // taken over by the exchange
    // A deadline for the whole exchange, from sending to the answer's last byte: a peer that keeps
    // trickling bytes does not hold the caller past it. None: as long as the connection lives.
    std::optional<std::chrono::milliseconds> timeout;
    // Off for peers that never redirect an API call: a gateway that does must not get the
    // request's credentials sent on to another place; the redirect itself is then the answer.
    bool followRedirects = true;
    // The most bytes of answer body taken in. An answer that declares or brings more is cut off as
    // it arrives and fails as malformed (FormatException): a peer cannot fill the app's memory.
    // None: any length.
    std::optional<qint64> maxBodyBytes;
    // The content type the body is read by when the answer declares none.
    QByteArray assumedContentType;
    PeerName peerName = PeerName::Address;
};

struct Answer {
    int status = 0;
    QByteArray bytes;
    QByteArray contentType;
    QByteArray contentRange;  // the cloud's table reads say which rows they hold
    QString body;             // decoded by the charset rules below
};

// Sends the request. Throws TimeoutException when the time-out ends the wait, FormatException when
// the answer's body passes `maxBodyBytes` and TransportException when no HTTP answer arrives for
// any other reason.
QCoro::Task<Answer> send(QNetworkAccessManager& network, Request request);

// `base` (its path kept; its query and fragment dropped) joined to `path` with exactly one slash
// between them, whatever slashes either side brings, then the query parameters in the given
// order, each name and value percent-encoded as one URI component ("+" included, which some
// servers read as a blank). `path` is taken as already encoded.
QUrl address(const QUrl& base, const QString& path, const Pairs& query = {});

// The environment variable when set and not blank, else the fallback.
QUrl addressFromEnvironment(const char* variable, const char* fallback);

// UTF-8 when the answer is JSON without a declared charset, the declared charset when there is one
// (Latin-1 when it is unknown), Latin-1 otherwise. Malformed bytes become U+FFFD.
QString decodeBody(const QByteArray& bytes, const QByteArray& contentType);

// The answer's text parsed as JSON; FormatException when it is not JSON.
QJsonValue parseJson(const QString& text);

// Percent-encodes one URI component: everything but letters, digits and - _ . ! ~ * ' ( ).
QString encodeComponent(const QString& text);

}  // namespace HttpExchange
