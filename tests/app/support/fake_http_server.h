#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QTcpServer>
#include <QUrl>
#include <functional>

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

class FakeHttpServer : public QObject {
    Q_OBJECT

public:
    using Handler = std::function<FakeResponse(const FakeRequest&)>;

    explicit FakeHttpServer(Handler handler = {});
    ~FakeHttpServer() override;

    quint16 port() const { return m_server.serverPort(); }
    // http://127.0.0.1:<port>
    QUrl url() const;
    void setHandler(Handler handler) { m_handler = std::move(handler); }
    const QList<FakeRequest>& requests() const { return m_requests; }
    // Answers every stalled request with this response.
    void release(const FakeResponse& response);
    int stalledCount() const { return static_cast<int>(m_stalled.size()); }

private:
    void accept();
    void read(QTcpSocket* socket);
    void answer(QTcpSocket* socket, const FakeResponse& response);

    QTcpServer m_server;
    Handler m_handler;
    QList<FakeRequest> m_requests;
    QMap<QTcpSocket*, QByteArray> m_buffers;
    QList<QTcpSocket*> m_stalled;
};
