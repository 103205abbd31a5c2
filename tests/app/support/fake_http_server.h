#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QUrl>
#include <functional>
#include <optional>

class QTcpSocket;

// A small HTTP/1.1 peer on 127.0.0.1 for the refusal, malformed-answer and stall paths. Each
// request is answered by the handler; one request per connection.
struct FakeRequest {
    QByteArray method;
    QByteArray target;                     // path and query exactly as sent
    QMap<QByteArray, QByteArray> headers;  // names in lower case
    QByteArray body;
};

struct FakeResponse {
    int status = 200;
    QByteArray contentType = "application/json";
    QByteArray body;
    // Holds the connection open without a byte of answer until release() (or forever).
    bool stall = false;
    // Closes the connection without answering.
    bool hangUp = false;
    // Sent verbatim instead of a formatted answer (not HTTP at all, for instance).
    QByteArray raw;
    // Leaves the connection open after the answer: with a raw answer that declares a longer body
    // than it brings, the peer seems to be still sending.
    bool holdOpen = false;

    static FakeResponse stalled() {
        FakeResponse response;
        response.stall = true;
        return response;
    }
    static FakeResponse hungUp() {
        FakeResponse response;
        response.hangUp = true;
        return response;
    }
    static FakeResponse json(int status, const QByteArray& body) { return text(status, "application/json", body); }
    static FakeResponse text(int status, const QByteArray& contentType, const QByteArray& body) {
        FakeResponse response;
        response.status = status;
        response.contentType = contentType;
        response.body = body;
        return response;
    }
};

// Writes a fresh random token to <folder>/api-token, as the backend does when it starts; returns it.
QByteArray writeApiToken(const QString& folder);

class FakeHttpServer : public QObject {
    Q_OBJECT

public:
    using Handler = std::function<FakeResponse(const FakeRequest&)>;

    // Listens on 127.0.0.1:`port`, a free port when 0.
    explicit FakeHttpServer(Handler handler = {}, quint16 port = 0);
    ~FakeHttpServer() override;

    bool isListening() const { return m_server.isListening(); }
    quint16 port() const { return m_server.serverPort(); }
    // http://127.0.0.1:<port>
    QUrl url() const;
    void setHandler(Handler handler) { m_handler = std::move(handler); }
    // Every request the handler saw (not the proof challenges the server answered itself).
    const QList<FakeRequest>& requests() const { return m_requests; }
    // Every byte that arrived, on every connection, in the order it came.
    const QByteArray& received() const { return m_received; }
    // While offline every request is hung up on, the proof challenge too.
    void setOnline(bool online) { m_online = online; }
    // Answers the backend's proof challenge (GET /auth/proof) as the app's own backend of this data
    // folder does, with the token in <dataFolder>/api-token when the challenge comes; every other
    // request goes to the handler.
    void proveWithTokenOf(const QString& dataFolder) { m_proofFolder = dataFolder; }
    // Writes a fresh token into a folder of the server's own and proves with it; returns the
    // folder, for the client's ApiClient::setTokenFolder.
    QString proveWithFreshToken();
    // Answers every stalled request with this response.
    void release(const FakeResponse& response);
    int stalledCount() const { return static_cast<int>(m_stalled.size()); }

private:
    std::optional<FakeResponse> proofAnswer(const FakeRequest& request) const;
    void accept();
    void read(QTcpSocket* socket);
    void answer(QTcpSocket* socket, const FakeResponse& response);

    QTcpServer m_server;
    Handler m_handler;
    QList<FakeRequest> m_requests;
    QByteArray m_received;
    bool m_online = true;
    std::optional<QString> m_proofFolder;
    QTemporaryDir m_tokenFolder;
    QMap<QTcpSocket*, QByteArray> m_buffers;
    QList<QTcpSocket*> m_stalled;
};
