#include "services/scout/scout_http.h"

#include <qcoro/qcoronetworkreply.h>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QStringList>
#include <QTimer>
#include <memory>

#include "services/api_errors.h"

namespace ScoutHttp {

namespace {

struct ReplyDeleter {
    void operator()(QNetworkReply* reply) const { reply->deleteLater(); }
};

}  // namespace

QCoro::Task<HttpExchange::Answer> send(QNetworkAccessManager& network, Request request) {
    QNetworkRequest message(request.url);
    for (const auto& [name, value] : request.headers) message.setRawHeader(name, value);
    std::unique_ptr<QNetworkReply, ReplyDeleter> reply(
        request.body ? network.sendCustomRequest(message, request.method, *request.body)
                     : network.sendCustomRequest(message, request.method));
    bool timedOut = false;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, reply.get(), [&timedOut, raw = reply.get()] {
        timedOut = true;
        raw->abort();
    });
    timer.start(request.timeout);
    co_await reply.get();
    timer.stop();

    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (timedOut) {
        throw TimeoutException(
            QStringLiteral("No answer from %1 within %2 ms").arg(request.url.host()).arg(request.timeout.count()));
    }
    if (!status.isValid()) throw TransportException(reply->errorString());

    HttpExchange::Answer answer;
    answer.status = status.toInt();
    answer.bytes = reply->readAll();
    answer.contentType = reply->rawHeader(QByteArrayLiteral("Content-Type"));
    // The job services and the Messages API answer JSON in UTF-8, also without a declared type.
    answer.body = answer.contentType.isEmpty() ? QString::fromUtf8(answer.bytes)
                                               : HttpExchange::decodeBody(answer.bytes, answer.contentType);
    co_return answer;
}

QUrl endpoint(const QUrl& base, const QString& path, const Pairs& query) {
    QString address = base.toString(QUrl::FullyEncoded | QUrl::RemoveQuery | QUrl::RemoveFragment);
    while (address.endsWith(u'/')) address.chop(1);
    address += path;
    QStringList parameters;
    for (const auto& [name, value] : query)
        parameters.append(HttpExchange::encodeComponent(name) + u'=' + HttpExchange::encodeComponent(value));
    if (!parameters.isEmpty()) address += u'?' + parameters.join(u'&');
    return QUrl::fromEncoded(address.toLatin1(), QUrl::StrictMode);
}

QUrl baseUrlFromEnvironment(const char* variable, const char* fallback) {
    const QString configured = qEnvironmentVariable(variable).trimmed();
    return QUrl(configured.isEmpty() ? QString::fromLatin1(fallback) : configured);
}

}  // namespace ScoutHttp
