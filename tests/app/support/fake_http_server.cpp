#include "fake_http_server.h"

#include <QHostAddress>
#include <QTcpSocket>

namespace {

QByteArray reason(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 400:
            return "Bad Request";
        case 404:
            return "Not Found";
        case 409:
            return "Conflict";
        case 422:
            return "Unprocessable Entity";
        case 500:
            return "Internal Server Error";
        case 502:
            return "Bad Gateway";
        case 503:
            return "Service Unavailable";
        default:
            return "Status";
    }
}

// A complete request in the buffer: headers and Content-Length bytes of body.
std::optional<FakeRequest> parse(const QByteArray& buffer) {
    const qsizetype headerEnd = buffer.indexOf("\r\n\r\n");
    if (headerEnd < 0) return std::nullopt;
    const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    FakeRequest request;
    request.method = requestLine.value(0);
    request.target = requestLine.value(1);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        if (colon > 0)
            request.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
    }
    const qsizetype length = request.headers.value("content-length", "0").toLongLong();
    if (buffer.size() < headerEnd + 4 + length) return std::nullopt;
    request.body = buffer.mid(headerEnd + 4, length);
    return request;
}

}  // namespace

FakeHttpServer::FakeHttpServer(Handler handler) : m_handler(std::move(handler)) {
    connect(&m_server, &QTcpServer::newConnection, this, &FakeHttpServer::accept);
    m_server.listen(QHostAddress::LocalHost, 0);
}

FakeHttpServer::~FakeHttpServer() {
    for (QTcpSocket* socket : m_buffers.keys()) socket->abort();
}

QUrl FakeHttpServer::url() const {
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port()));
}

void FakeHttpServer::accept() {
    while (QTcpSocket* socket = m_server.nextPendingConnection()) {
        m_buffers.insert(socket, {});
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { read(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            m_buffers.remove(socket);
            m_stalled.removeAll(socket);
            socket->deleteLater();
        });
    }
}

void FakeHttpServer::read(QTcpSocket* socket) {
    if (!m_buffers.contains(socket)) return;
    m_buffers[socket] += socket->readAll();
    const std::optional<FakeRequest> request = parse(m_buffers[socket]);
    if (!request) return;
    m_buffers[socket].clear();
    m_requests.append(*request);
    const FakeResponse response =
        m_handler ? m_handler(*request) : FakeResponse::json(404, R"({"detail":"Not Found"})");
    if (response.stall) {
        m_stalled.append(socket);
        return;
    }
    answer(socket, response);
}

void FakeHttpServer::answer(QTcpSocket* socket, const FakeResponse& response) {
    if (response.hangUp) {
        socket->abort();
        return;
    }
    QByteArray message = response.raw;
    if (message.isEmpty()) {
        message = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + reason(response.status) + "\r\n";
        if (!response.contentType.isEmpty()) message += "Content-Type: " + response.contentType + "\r\n";
        message += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\nConnection: close\r\n\r\n";
        message += response.body;
    }
    socket->write(message);
    if (!response.holdOpen) socket->disconnectFromHost();
}

void FakeHttpServer::release(const FakeResponse& response) {
    const QList<QTcpSocket*> stalled = std::exchange(m_stalled, {});
    for (QTcpSocket* socket : stalled) answer(socket, response);
}
