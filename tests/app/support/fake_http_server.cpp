/*
 * Plays an HTTP peer inside the test's own event loop. Bytes gather per socket until a whole
 * request is there; the server then answers a proof request itself or records the request and asks
 * the handler. A stalled response parks the socket until release answers it. While the server is
 * offline, requests are recorded and the connection is dropped.
 */
#include "fake_http_server.h"

#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpSocket>
#include <QUrlQuery>

#include "services/backend_address.h"
#include "services/backend_proof.h"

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
    // Splitting at the line feed leaves a carriage return, which the trimming below removes. "GET
    // /health HTTP/1.1" gives the method GET and the target /health.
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
    // A body may arrive in later pieces. With the headers ending at 60 and a length of 10, nothing
    // is returned before 74 bytes are there.
    if (buffer.size() < headerEnd + 4 + length) return std::nullopt;
    request.body = buffer.mid(headerEnd + 4, length);
    return request;
}

}  // namespace

// Creates the folder if needed, replaces any earlier token in it and returns the new one. A file
// that can't be opened ends the test program.
QByteArray writeApiToken(const QString& folder) {
    const QByteArray token = BackendProof::freshNonce();
    QDir().mkpath(folder);
    QFile file(QDir(folder).filePath(QString::fromLatin1(BackendAddress::apiTokenFileName)));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) qFatal("cannot write %s", qPrintable(file.fileName()));
    file.write(token);
    return token;
}

FakeHttpServer::FakeHttpServer(Handler handler, quint16 port) : m_handler(std::move(handler)) {
    connect(&m_server, &QTcpServer::newConnection, this, &FakeHttpServer::accept);
    m_server.listen(QHostAddress::LocalHost, port);
}

QString FakeHttpServer::proveWithFreshToken() {
    writeApiToken(m_tokenFolder.path());
    proveWithTokenOf(m_tokenFolder.path());
    return m_tokenFolder.path();
}

std::optional<FakeResponse> FakeHttpServer::proofAnswer(const FakeRequest& request) const {
    const qsizetype question = request.target.indexOf('?');
    // Nothing is returned for other requests, or while no proof folder is set; these go on to the
    // handler.
    if (!m_proofFolder || request.method != "GET" || request.target.left(question) != BackendProof::path)
        return std::nullopt;
    const QByteArray nonce = QUrlQuery(QString::fromLatin1(request.target.mid(question + 1)))
                                 .queryItemValue(QStringLiteral("nonce"))
                                 .toLatin1();
    // Read again for each request, so a token rewritten in the folder counts from the next proof
    // on.
    const std::optional<QByteArray> token = BackendAddress::readApiToken(*m_proofFolder);
    if (question < 0 || nonce.isEmpty() || !token) return FakeResponse::json(422, R"({"detail":"no"})");
    const QJsonObject answer{
        {QStringLiteral("proof"), QString::fromLatin1(BackendProof::expectedProof(*token, port(), nonce))}};
    return FakeResponse::json(200, QJsonDocument(answer).toJson(QJsonDocument::Compact));
}

FakeHttpServer::~FakeHttpServer() {
    // Aborting runs the disconnected handler, which removes the socket from m_buffers; keys()
    // returns a separate list, so the loop is not disturbed.
    for (QTcpSocket* socket : m_buffers.keys()) socket->abort();
}

QUrl FakeHttpServer::url() const {
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port()));
}

void FakeHttpServer::accept() {
    // One signal may stand for several waiting connections, so the queue is emptied.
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
    // A socket already dropped must not get a new buffer entry through the lookups below.
    if (!m_buffers.contains(socket)) return;
    const QByteArray bytes = socket->readAll();
    m_received += bytes;
    m_buffers[socket] += bytes;
    const std::optional<FakeRequest> request = parse(m_buffers[socket]);
    if (!request) return;
    m_buffers[socket].clear();
    FakeResponse response = FakeResponse::hungUp();
    if (m_online) {
        if (const std::optional<FakeResponse> proof = proofAnswer(*request)) {
            response = *proof;
        } else {
            // Recorded before the handler runs, so stalled requests count too, while proof
            // requests do not.
            m_requests.append(*request);
            response = m_handler ? m_handler(*request) : FakeResponse::json(404, R"({"detail":"Not Found"})");
        }
    } else {
        m_requests.append(*request);
    }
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
    // The socket closes after the pending bytes are written, unless the response asks to keep it
    // open.
    if (!response.holdOpen) socket->disconnectFromHost();
}

void FakeHttpServer::release(const FakeResponse& response) {
    // The list is taken out first, because a hang-up answer removes its socket from m_stalled
    // during the loop.
    const QList<QTcpSocket*> stalled = std::exchange(m_stalled, {});
    for (QTcpSocket* socket : stalled) answer(socket, response);
}
