#include "services/cloud/cloud_http.h"

#include <qcoro/qcoronetworkreply.h>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <memory>

#include "services/api_errors.h"

namespace CloudHttp {

namespace {

struct ReplyDeleter {
    void operator()(QNetworkReply* reply) const { reply->deleteLater(); }
};

QNetworkReply* dispatch(QNetworkAccessManager& network, const Request& request) {
    QNetworkRequest message(request.url);
    message.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    message.setTransferTimeout(static_cast<int>(request.timeout.count()));
    for (const auto& [name, value] : request.headers) message.setRawHeader(name, value);
    if (request.jsonBody) {
        message.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json;charset=UTF-8"));
        return network.sendCustomRequest(message, request.method, *request.jsonBody);
    }
    if (request.method == "POST" || request.method == "PATCH") {
        message.setHeader(QNetworkRequest::ContentLengthHeader, 0);
        return network.sendCustomRequest(message, request.method, QByteArray());
    }
    return network.sendCustomRequest(message, request.method);
}

}  // namespace

QCoro::Task<HttpExchange::Answer> send(QNetworkAccessManager& network, Request request) {
    std::unique_ptr<QNetworkReply, ReplyDeleter> reply(dispatch(network, request));
    co_await reply.get();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid()) {
        if (reply->error() == QNetworkReply::OperationCanceledError || reply->error() == QNetworkReply::TimeoutError)
            throw TimeoutException(
                QStringLiteral("No answer from %1 within %2 ms").arg(request.url.host()).arg(request.timeout.count()));
        throw TransportException(reply->errorString());
    }
    HttpExchange::Answer answer;
    answer.status = status.toInt();
    answer.bytes = reply->readAll();
    answer.contentType = reply->rawHeader(QByteArrayLiteral("Content-Type"));
    answer.contentRange = reply->rawHeader(QByteArrayLiteral("Content-Range"));
    answer.body = HttpExchange::decodeBody(answer.bytes, answer.contentType);
    co_return answer;
}

QUrl address(const QUrl& base, const QString& path, const QList<std::pair<QString, QString>>& query) {
    QString text = base.toString(QUrl::FullyEncoded) + path;
    for (qsizetype i = 0; i < query.size(); ++i) {
        text += (i == 0 ? u'?' : u'&') + HttpExchange::encodeComponent(query[i].first) + u'=' +
                HttpExchange::encodeComponent(query[i].second);
    }
    return QUrl(text, QUrl::StrictMode);
}

}  // namespace CloudHttp
