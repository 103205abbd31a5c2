/*
 * Sends one HTTP request through QNetworkAccessManager and returns the finished answer with its
 * body decoded to text. In send, dispatch starts the reply, an optional timer and an optional
 * CappedBody may abort it, and the coroutine resumes once it has finished. HTTP error statuses
 * come back in the Answer for the caller to judge; exceptions stand for a timeout, an oversized
 * body or an exchange that got no status. The other functions build addresses and decode bodies
 * and JSON.
 */
#include "services/http_exchange.h"

#include <qcoro/qcoronetworkreply.h>
#include <QHttpMultiPart>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QStringDecoder>
#include <QTimer>
#include <memory>

#include "services/api_errors.h"

namespace HttpExchange {

namespace {

// deleteLater, because the coroutine can resume inside the reply's own finished signal, where
// deleting it directly would crash.
struct ReplyDeleter {
    void operator()(QNetworkReply* reply) const { reply->deleteLater(); }
};

QNetworkReply* dispatch(QNetworkAccessManager& network, Request& request) {
    QNetworkRequest message(request.url);
    // Qt 6 follows redirects by default, so staying on the first answer has to be asked for.
    if (!request.followRedirects)
        message.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    for (const auto& [name, value] : request.headers) message.setRawHeader(name, value);
    // The first body kind that is set wins: JSON, raw bytes, then multipart. The JSON content type
    // is set after the caller's headers and so replaces one given there.
    if (request.jsonBody) {
        message.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
        return network.sendCustomRequest(message, request.method, *request.jsonBody);
    }
    if (request.body) return network.sendCustomRequest(message, request.method, *request.body);
    if (request.multipart) {
        QNetworkReply* reply = network.sendCustomRequest(message, request.method, request.multipart);
        // The parts must live until the upload is done; as a child of the reply they are deleted
        // along with it.
        request.multipart->setParent(reply);
        return reply;
    }
    if (request.method == "POST" || request.method == "PUT" || request.method == "PATCH") {
        // An explicit empty body: without Content-Length some servers wait for a body that never comes.
        message.setHeader(QNetworkRequest::ContentLengthHeader, 0);
        return network.sendCustomRequest(message, request.method, QByteArray());
    }
    return network.sendCustomRequest(message, request.method);
}

QString peerText(const Request& request) {
    return request.peerName == PeerName::Host ? request.url.host() : request.url.toDisplayString();
}

// Takes in the answer's body as it arrives, up to a limit: past it (or when the answer declares a
// longer body) the reply is aborted before more is buffered. Its connections end with it.
class CappedBody : public QObject {
public:
    CappedBody(QNetworkReply& reply, qint64 limit) : m_reply(reply), m_limit(limit) {
        // The headers arrive before the body, so a declared length over the limit stops the
        // transfer early.
        connect(&reply, &QNetworkReply::metaDataChanged, this, &CappedBody::take);
        connect(&reply, &QNetworkReply::readyRead, this, &CappedBody::take);
    }
    bool overrun() const { return m_overrun; }
    // The whole body once the reply has finished.
    QByteArray finish() {
        take();
        return m_bytes;
    }

private:
    void take() {
        // finish calls this after an overrun too; the flag keeps it from reading the aborted
        // reply.
        if (m_overrun) return;
        const QVariant declared = m_reply.header(QNetworkRequest::ContentLengthHeader);
        const bool declaredOver = declared.isValid() && declared.toLongLong() > m_limit;
        // Never more than one byte past the limit is read.
        if (!declaredOver) m_bytes += m_reply.read(m_limit + 1 - m_bytes.size());
        // With a limit of 10 and 8 bytes held, at most 3 more are read: 11 bytes show an overrun,
        // while exactly 10 are allowed.
        if (declaredOver || m_bytes.size() > m_limit) stop();
    }
    void stop() {
        // Set before abort, whose finished signal can resume send at once, and send then asks
        // overrun().
        m_overrun = true;
        m_bytes.clear();
        m_reply.abort();
    }

    QNetworkReply& m_reply;
    qint64 m_limit;
    QByteArray m_bytes;
    bool m_overrun = false;
};

struct MediaType {
    QByteArray type;
    std::optional<QByteArray> charset;
};

// `Text/HTML; charset="UTF-8"` gives type `text/html` and charset `UTF-8`. Other parameters are
// skipped, and a repeated charset overrides the earlier one.
MediaType parseContentType(const QByteArray& header) {
    const QList<QByteArray> pieces = header.split(';');
    MediaType media{pieces.value(0).trimmed().toLower(), std::nullopt};
    for (qsizetype i = 1; i < pieces.size(); ++i) {
        const QByteArray parameter = pieces[i].trimmed();
        const qsizetype equals = parameter.indexOf('=');
        if (equals < 0 || parameter.left(equals).trimmed().toLower() != "charset") continue;
        QByteArray value = parameter.mid(equals + 1).trimmed();
        // The size test keeps a lone quote from counting as both the opening and the closing one.
        if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"')) value = value.mid(1, value.size() - 2);
        media.charset = value;
    }
    return media;
}

bool isJsonType(const QByteArray& type) {
    return type == "application/json" || type.endsWith("+json");
}

}  // namespace

// A named charset decides first, then JSON counts as UTF-8, and the rest is read as Latin-1.
// Latin-1 is also the fallback for an unknown charset, since it maps each byte to a character and
// cannot fail.
QString decodeBody(const QByteArray& bytes, const QByteArray& contentType) {
    const MediaType media = parseContentType(contentType);
    if (media.charset) {
        QStringDecoder decoder(media.charset->constData());
        if (decoder.isValid()) return decoder.decode(bytes);
        return QString::fromLatin1(bytes);
    }
    if (isJsonType(media.type)) return QString::fromUtf8(bytes);
    return QString::fromLatin1(bytes);
}

QJsonValue parseJson(const QString& text) {
    QJsonParseError error;
    // Wrapped so that scalars at the top level (which QJsonDocument refuses) parse as well.
    const QJsonDocument document =
        QJsonDocument::fromJson(QByteArrayLiteral("[") + text.toUtf8() + QByteArrayLiteral("\n]"), &error);
    // The wrapper alone would accept `1,2` as two elements and empty text as none; the size check
    // refuses both.
    if (error.error != QJsonParseError::NoError || document.array().size() != 1) {
        const QString excerpt = text.left(80);
        throw FormatException(QStringLiteral("Invalid JSON (%1): %2").arg(error.errorString(), excerpt));
    }
    return document.array().first();
}

QString encodeComponent(const QString& text) {
    // Leaves the same characters bare as JavaScript's encodeURIComponent. `a b&c` becomes
    // `a%20b%26c`, so a value cannot split the query.
    return QString::fromLatin1(QUrl::toPercentEncoding(text, QByteArrayLiteral("!~*'()")));
}

QUrl address(const QUrl& base, const QString& path, const Pairs& query) {
    // Drops the base's own query and fragment and joins with exactly one slash: a base path
    // `/api/` and `/rest/v1/t` give `/api/rest/v1/t`. The path must come already encoded; only the
    // query pairs are encoded here.
    QString text = base.toString(QUrl::FullyEncoded | QUrl::RemoveQuery | QUrl::RemoveFragment);
    while (text.endsWith(u'/')) text.chop(1);
    qsizetype start = 0;
    while (start < path.size() && path[start] == u'/') ++start;
    if (start < path.size()) text += u'/' + path.mid(start);
    for (qsizetype i = 0; i < query.size(); ++i) {
        text += (i == 0 ? u'?' : u'&') + encodeComponent(query[i].first) + u'=' + encodeComponent(query[i].second);
    }
    // Parsed as encoded text, so the escapes made above are not escaped again. Strict mode gives
    // an invalid URL for malformed text instead of repairing it.
    return QUrl::fromEncoded(text.toLatin1(), QUrl::StrictMode);
}

QUrl addressFromEnvironment(const char* variable, const char* fallback) {
    // A variable holding only blanks counts as unset.
    const QString configured = qEnvironmentVariable(variable).trimmed();
    return QUrl(configured.isEmpty() ? QString::fromLatin1(fallback) : configured);
}

QCoro::Task<Answer> send(QNetworkAccessManager& network, Request request) {
    std::unique_ptr<QNetworkReply, ReplyDeleter> reply(dispatch(network, request));
    bool timedOut = false;
    QTimer timer;
    if (request.timeout) {
        timer.setSingleShot(true);
        QObject::connect(&timer, &QTimer::timeout, reply.get(), [&timedOut, raw = reply.get()] {
            // Set before abort, because send may resume within that call and reads the flag to
            // tell a timeout from another failure.
            timedOut = true;
            raw->abort();
        });
        timer.start(*request.timeout);
    }
    // Declared after the reply so that it is destroyed first, while the reply it refers to still
    // exists.
    std::optional<CappedBody> capped;
    if (request.maxBodyBytes) capped.emplace(*reply, *request.maxBodyBytes);
    co_await reply.get();
    timer.stop();

    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (timedOut) {
        throw TimeoutException(
            QStringLiteral("No answer from %1 within %2 ms").arg(peerText(request)).arg(request.timeout->count()));
    }
    Answer answer;
    // finish comes before the overrun check because its last read can be the one that passes the
    // limit.
    if (capped) answer.bytes = capped->finish();
    if (capped && capped->overrun()) {
        throw FormatException(QStringLiteral("The answer from %1 is larger than %2 bytes")
                                  .arg(peerText(request))
                                  .arg(*request.maxBodyBytes));
    }
    // Qt reports 4xx and 5xx answers as reply errors too, so a missing status, not the error code,
    // marks a failed exchange.
    if (!status.isValid()) throw TransportException(reply->errorString());

    answer.status = status.toInt();
    if (!capped) answer.bytes = reply->readAll();
    answer.contentType = reply->rawHeader(QByteArrayLiteral("Content-Type"));
    answer.contentRange = reply->rawHeader(QByteArrayLiteral("Content-Range"));
    // The assumed type steps in only when the answer names none.
    answer.body =
        decodeBody(answer.bytes, answer.contentType.isEmpty() ? request.assumedContentType : answer.contentType);
    co_return answer;
}

}  // namespace HttpExchange
