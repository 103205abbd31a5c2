// HttpExchange, the app core's one send path: how addresses are joined, what the time-out bounds
// (the whole exchange, not the gaps between bytes), the cap on an answer's body, the redirect
// policy, and what a request carries and an answer keeps; and the settings the cloud client and the scout send with.
#include <QElapsedTimer>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

#include "coro_test.h"
#include "fake_http_server.h"
#include "services/cloud/cloud_http.h"
#include "services/http_exchange.h"
#include "services/scout/scout_http.h"

using namespace std::chrono_literals;

// Sends requests through HttpExchange to small local servers and checks the answer, or the text of
// the exception that ends the wait. sendTo and timeoutOf each run one request on a network manager
// of their own and return the answer or the time-out's text; what a request carried is read back
// afterwards from the fake server that received it. A slot whose name ends in _data fills a table,
// and Qt Test runs the slot of the same name once per row. The metatype declarations let
// HttpExchange's own types be columns of such tables.
Q_DECLARE_METATYPE(HttpExchange::Pairs)
Q_DECLARE_METATYPE(HttpExchange::PeerName)

namespace {

// Answers every request with a 200 whose body comes one byte per tick, so the connection is never
// idle for long but the answer takes `bytes` ticks to complete.
class TricklingPeer : public QObject {
public:
    // No port is passed to listen, so the system picks a free one; url() reads it back from the
    // server, which must therefore be listening first.
    TricklingPeer(int bytes, std::chrono::milliseconds tick) : m_bytes(bytes), m_tick(tick) {
        m_server.listen(QHostAddress::LocalHost);
        connect(&m_server, &QTcpServer::newConnection, this, &TricklingPeer::accept);
    }

    QUrl url() const { return QUrl(QStringLiteral("http://127.0.0.1:%1/slow").arg(m_server.serverPort())); }
    // Body bytes written so far, without the header. The time-out test reads it to show that the
    // answer had started but was not complete.
    int sent() const { return m_sent; }

private:
    // One newConnection signal may stand for several waiting clients, so the loop takes sockets
    // until nextPendingConnection returns null.
    void accept() {
        while (QTcpSocket* socket = m_server.nextPendingConnection()) {
            // The socket arrives as a child of the server; as a child of the peer it is deleted
            // along with the peer.
            socket->setParent(this);
            connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                socket->readAll();
                // A request may arrive in several pieces, each with its own readyRead. The
                // property lets only the first piece start an answer; a second would write another
                // header into the body and start a second timer.
                if (socket->property("answering").toBool()) return;
                socket->setProperty("answering", true);
                // The full length is announced at once, so the client knows the answer is
                // unfinished until the last of the m_bytes bytes arrives.
                socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " +
                              QByteArray::number(m_bytes) + "\r\n\r\n");
                // The timer belongs to the socket, so it cannot fire for a connection that has
                // been deleted.
                auto* timer = new QTimer(socket);
                connect(timer, &QTimer::timeout, socket, [this, socket, timer] {
                    // Ticking ends when the client has gone, as after its time-out, or when the
                    // announced length has been sent. Going on past that would send more than
                    // Content-Length promised.
                    if (socket->state() != QAbstractSocket::ConnectedState || m_sent == m_bytes) {
                        timer->stop();
                        return;
                    }
                    socket->write("x");
                    ++m_sent;
                });
                timer->start(m_tick);
            });
        }
    }

    QTcpServer m_server;
    int m_bytes;
    std::chrono::milliseconds m_tick;
    // Kept per peer and not per connection, so a peer is meant to answer one request.
    int m_sent = 0;
};

// The manager is local and has to outlive the exchange, so the wait happens here and only the
// finished answer leaves the function.
HttpExchange::Answer sendTo(HttpExchange::Request request) {
    QNetworkAccessManager network;
    return awaitTask(HttpExchange::send(network, std::move(request)));
}

QString timeoutOf(HttpExchange::Request request) {
    QNetworkAccessManager network;
    return failureOf<TimeoutException>(HttpExchange::send(network, std::move(request)));
}

// The location goes into the header unchanged, so a bare path such as "/to" and a full address on
// another server both work. The zero length completes the answer at the end of its headers.
FakeResponse redirectTo(const QByteArray& location) {
    FakeResponse response;
    response.raw = "HTTP/1.1 302 Found\r\nLocation: " + location + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    return response;
}

}  // namespace

// Slots that send anything start their servers in their own body, so request lists and byte counts
// begin empty for every row.
class HttpExchangeTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void addressJoin_data() {
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("path");
        QTest::addColumn<HttpExchange::Pairs>("query");
        QTest::addColumn<QString>("expected");
        const HttpExchange::Pairs none;
        QTest::newRow("plain") << "http://127.0.0.1:8765"
                               << "/status" << none << "http://127.0.0.1:8765/status";
        QTest::newRow("base with a trailing slash")
            << "https://p.example.com/"
            << "/auth/v1/token" << none << "https://p.example.com/auth/v1/token";
        QTest::newRow("base with several trailing slashes")
            << "https://p.example.com//"
            << "/rest/v1/t" << none << "https://p.example.com/rest/v1/t";
        QTest::newRow("path without a leading slash") << "https://p.example.com"
                                                      << "search-v2" << none << "https://p.example.com/search-v2";
        QTest::newRow("path with several leading slashes")
            << "https://p.example.com/"
            << "//v1/messages" << none << "https://p.example.com/v1/messages";
        QTest::newRow("base path kept") << "http://127.0.0.1:9/site/"
                                        << "/version.json" << none << "http://127.0.0.1:9/site/version.json";
        // Only the slashes at the join are merged. The double slash inside "/b//c/" and the one at
        // its end belong to the path and stay.
        QTest::newRow("inner slashes of the path kept") << "http://h/a"
                                                        << "/b//c/" << none << "http://h/a/b//c/";
        QTest::newRow("base query and fragment dropped") << "http://h/a?x=1#top"
                                                         << "/b" << none << "http://h/a/b";
        // Decoding %2F would turn one path segment into two, and encoding it again would give
        // %252F; either way the server would look up a different name.
        QTest::newRow("encoded path kept as sent")
            << "http://h"
            << "/email/flags/a%2Fb%20c" << none << "http://h/email/flags/a%2Fb%20c";
        // Pairs keep the order of the list, and names are encoded like values: "k=" becomes
        // "k%3D". A bare & or = would break a pair apart, and many servers read a bare + as a
        // space, hence %2B.
        QTest::newRow("query encoded in order")
            << "http://h/"
            << "/search"
            << HttpExchange::Pairs{{"what", "C++ dev & lead"}, {"where", QString::fromUtf8("Zürich")}, {"k=", "a/b"}}
            << "http://h/search?what=C%2B%2B%20dev%20%26%20lead&where=Z%C3%BCrich&k%3D=a%2Fb";
    }

    void addressJoin() {
        QFETCH(QString, base);
        QFETCH(QString, path);
        QFETCH(HttpExchange::Pairs, query);
        QFETCH(QString, expected);
        const QUrl address = HttpExchange::address(QUrl(base), path, query);
        QVERIFY(address.isValid());
        // Fully encoded text is compared because the default form of toString shows %20 as a space
        // and would hide a difference in encoding.
        QCOMPARE(address.toString(QUrl::FullyEncoded), expected);
    }

    void addressFromTheEnvironment() {
        qputenv("QUILLORY_TEST_BASE_URL", "  http://127.0.0.1:9/x  ");
        QCOMPARE(HttpExchange::addressFromEnvironment("QUILLORY_TEST_BASE_URL", "https://fallback.example"),
                 QUrl("http://127.0.0.1:9/x"));
        // Only spaces trim down to nothing, which counts as not set: the fallback is used rather
        // than an empty address.
        qputenv("QUILLORY_TEST_BASE_URL", "   ");
        QCOMPARE(HttpExchange::addressFromEnvironment("QUILLORY_TEST_BASE_URL", "https://fallback.example"),
                 QUrl("https://fallback.example"));
        // The environment belongs to the whole process, which also runs the slots that follow.
        qunsetenv("QUILLORY_TEST_BASE_URL");
    }

    // The time-out is a deadline for the whole exchange: a peer that keeps the connection busy with
    // a byte now and then, and would finish long after it, still ends the wait.
    void timeoutBoundsTheWholeExchange() {
        // Sixty bytes at 50 ms each take about 3 s, ten times the 300 ms allowed, while the gaps
        // of 50 ms stay far below it. A limit on idle time alone would never fire here, and the
        // answer would complete.
        TricklingPeer peer(60, 50ms);
        HttpExchange::Request request("GET", peer.url());
        request.timeout = 300ms;
        const QString failure = timeoutOf(std::move(request));
        QVERIFY2(failure.startsWith("TimeoutException: No answer from "), qPrintable(failure));
        QVERIFY(peer.sent() > 0);  // bytes did arrive before the deadline
        QVERIFY(peer.sent() < 60);
    }

    void timeoutTextsNameThePeer_data() {
        QTest::addColumn<HttpExchange::PeerName>("name");
        QTest::addColumn<bool>("wholeAddress");
        QTest::newRow("address") << HttpExchange::PeerName::Address << true;
        QTest::newRow("host only") << HttpExchange::PeerName::Host << false;
    }

    void timeoutTextsNameThePeer() {
        QFETCH(HttpExchange::PeerName, name);
        QFETCH(bool, wholeAddress);
        FakeHttpServer silent([](const FakeRequest&) { return FakeResponse::stalled(); });
        // The query holds a key so that the two rows differ where it matters: the address form
        // shows the query in the failure text, the host form leaves it out.
        const QUrl url = HttpExchange::address(silent.url(), "/account/test", {{"key", "secret"}});
        HttpExchange::Request request("GET", url);
        request.timeout = 200ms;
        request.peerName = name;
        // toDisplayString drops a password from the user part of an address but keeps the query,
        // so the expected text for the first row includes the key.
        const QString peer = wholeAddress ? url.toDisplayString() : QStringLiteral("127.0.0.1");
        QCOMPARE(timeoutOf(std::move(request)), "TimeoutException: No answer from " + peer + " within 200 ms");
        // One stalled exchange means the request did reach the server and was not sent again
        // before the time-out.
        QCOMPARE(silent.stalledCount(), 1);
    }

    // The exception is caught as a TransportException, yet its text starts with "ClientException:
    // "; the type and the wording are checked separately.
    void noAnswerAtAllIsATransportFailure() {
        FakeHttpServer rude([](const FakeRequest&) { return FakeResponse::hungUp(); });
        QNetworkAccessManager network;
        const QString failure = failureOf<TransportException>(
            HttpExchange::send(network, HttpExchange::Request("GET", HttpExchange::address(rude.url(), "/x"))));
        QVERIFY2(failure.startsWith("ClientException: "), qPrintable(failure));
    }

    // The targets are the paths the peer saw, in order. Following gives two requests and the final
    // 200; refusing gives one request and the 302 itself as the answer.
    void redirectPolicy_data() {
        QTest::addColumn<bool>("follow");
        QTest::addColumn<int>("status");
        QTest::addColumn<QList<QByteArray>>("targets");
        QTest::newRow("followed") << true << 200 << QList<QByteArray>{"/from", "/to"};
        QTest::newRow("refused: the redirect is the answer") << false << 302 << QList<QByteArray>{"/from"};
    }

    void redirectPolicy() {
        QFETCH(bool, follow);
        QFETCH(int, status);
        QFETCH(QList<QByteArray>, targets);
        // Both paths are served by one peer, so the bare "/to" in the redirect resolves to an
        // address on the same server.
        FakeHttpServer peer([](const FakeRequest& request) {
            return request.target == "/from" ? redirectTo("/to") : FakeResponse::json(200, "{}");
        });
        HttpExchange::Request request("GET", HttpExchange::address(peer.url(), "/from"));
        request.followRedirects = follow;
        QCOMPARE(sendTo(std::move(request)).status, status);
        QList<QByteArray> seen;
        for (const FakeRequest& each : peer.requests()) seen.append(each.target);
        QCOMPARE(seen, targets);
    }

    // A gateway's redirect is the cloud client's answer: the token goes nowhere else.
    void cloudRequestsStopAtARedirect() {
        // This second server listens on its own port and would answer 200, so a followed redirect
        // would show both in the status and in its list of requests.
        FakeHttpServer elsewhere([](const FakeRequest&) { return FakeResponse::json(200, "{}"); });
        const QByteArray target = HttpExchange::address(elsewhere.url(), "/collect").toEncoded();
        FakeHttpServer gateway([target](const FakeRequest&) { return redirectTo(target); });
        // The request is built by CloudHttp and followRedirects is not touched here, so the policy
        // under test is the one the cloud client really sends with.
        HttpExchange::Request request =
            CloudHttp::request("POST", HttpExchange::address(gateway.url(), "/auth/v1/token"), 2s);
        request.headers = {{"Authorization", "Bearer user-token"}};
        request.jsonBody = R"({"password":"p"})";
        QCOMPARE(sendTo(std::move(request)).status, 302);
        QCOMPARE(gateway.requests().size(), 1);
        QVERIFY(elsewhere.requests().isEmpty());
    }

    // The scout's time-outs keep the keys in the query out of the text; its untyped answers are UTF-8.
    void scoutRequests() {
        FakeHttpServer silent([](const FakeRequest&) { return FakeResponse::stalled(); });
        const QUrl url = HttpExchange::address(silent.url(), "/v1/api/jobs/us/search/1", {{"app_key", "secret-key"}});
        // ScoutHttp chooses the peer name itself: the address carries app_key, and the expected
        // text holds the host alone.
        QCOMPARE(timeoutOf(ScoutHttp::request("GET", url, 200ms)),
                 "TimeoutException: No answer from 127.0.0.1 within 200 ms");
        FakeHttpServer untyped([](const FakeRequest&) {
            FakeResponse response;
            // No Content-Type is sent. The length is 5 because the last letter of the four-letter
            // word takes two bytes in UTF-8.
            response.raw = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: close\r\n\r\ncaf\xc3\xa9";
            return response;
        });
        const HttpExchange::Answer answer =
            sendTo(ScoutHttp::request("GET", HttpExchange::address(untyped.url(), "/search-v2"), 2s));
        QCOMPARE(answer.body, QString::fromUtf8("caf\xc3\xa9"));
    }

    // An empty contentType or contentLength means that the header must not reach the server. The
    // bodiless POST and PATCH rows expect an explicit length of 0, while GET expects no length at
    // all.
    void bodiesAndHeaders_data() {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<int>("kind");  // 0 none, 1 JSON, 2 raw
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QByteArray>("contentLength");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("JSON") << QByteArray("POST") << 1 << QByteArray("application/json") << QByteArray("7")
                              << QByteArray(R"({"a":1})");
        QTest::newRow("raw, typed by the headers")
            << QByteArray("POST") << 2 << QByteArray("text/x-raw") << QByteArray("3") << QByteArray("abc");
        QTest::newRow("bodiless POST says so")
            << QByteArray("POST") << 0 << QByteArray() << QByteArray("0") << QByteArray();
        QTest::newRow("bodiless PATCH says so")
            << QByteArray("PATCH") << 0 << QByteArray() << QByteArray("0") << QByteArray();
        QTest::newRow("GET has no body") << QByteArray("GET") << 0 << QByteArray() << QByteArray() << QByteArray();
    }

    void bodiesAndHeaders() {
        QFETCH(QByteArray, method);
        QFETCH(int, kind);
        QFETCH(QByteArray, contentType);
        QFETCH(QByteArray, contentLength);
        QFETCH(QByteArray, body);
        FakeHttpServer peer([](const FakeRequest&) { return FakeResponse::json(200, "{}"); });
        HttpExchange::Request request(method, HttpExchange::address(peer.url(), "/x"));
        request.headers = {{"X-Api-Key", "k1"}};
        // A JSON body brings its own content type, so no header is added for it; a raw body is
        // typed only by the header appended below.
        if (kind == 1) request.jsonBody = body;
        if (kind == 2) {
            request.body = body;
            request.headers.append({"Content-Type", contentType});
        }
        QCOMPARE(sendTo(std::move(request)).status, 200);
        QCOMPARE(peer.requests().size(), 1);
        const FakeRequest& seen = peer.requests().first();
        QCOMPARE(seen.method, method);
        // The fake server files headers under lower-case names, so X-Api-Key is looked up as
        // "x-api-key".
        QCOMPARE(seen.headers.value("x-api-key"), QByteArray("k1"));
        QCOMPARE(seen.headers.value("content-type"), contentType);
        QCOMPARE(seen.headers.value("content-length"), contentLength);
        QCOMPARE(seen.body, body);
    }

    // A capped answer is cut off as it arrives: a peer that keeps sending (or announces more than
    // the cap) ends the exchange at once, long before the time-out, and nothing of it is kept.
    void answerBodyIsCappedAsItArrives_data() {
        QTest::addColumn<QByteArray>("raw");
        QTest::addColumn<int>("kept");  // -1: refused as too large
        const QByteArray head = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n";
        // Announced and sent sizes are separate, so a row can promise more than it delivers:
        // sized(100'000'000, 64) announces far more than the cap but sends just 64 bytes.
        const auto sized = [&](int declared, int sent) {
            return head + "Content-Length: " + QByteArray::number(declared) + "\r\n\r\n" + QByteArray(sent, 'x');
        };
        // The cap is inclusive: 64 bytes pass in full, and 65 in the row further down are refused.
        QTest::newRow("exactly the cap") << sized(64, 64) << 64;
        QTest::newRow("under the cap") << sized(3, 3) << 3;
        QTest::newRow("one byte over") << sized(65, 65) << -1;
        // No body byte ever comes, so only the announced length can end this exchange early.
        QTest::newRow("declares more, sends nothing yet") << sized(100'000'000, 0) << -1;
        QTest::newRow("declares more, sends the cap") << sized(100'000'000, 64) << -1;
        // With no length to judge by, the refusal has to come from counting the bytes as they
        // arrive.
        QTest::newRow("no length, keeps sending")
            << head + "Connection: close\r\n\r\n" + QByteArray(100'000, 'x') << -1;
        // 186a0 is the chunk's size in hexadecimal, 100,000 bytes. The closing chunk never comes,
        // so the answer has no end of its own.
        QTest::newRow("chunked, keeps sending")
            << head + "Transfer-Encoding: chunked\r\n\r\n186a0\r\n" + QByteArray(100'000, 'x') << -1;
    }

    void answerBodyIsCappedAsItArrives() {
        QFETCH(QByteArray, raw);
        QFETCH(int, kept);
        FakeHttpServer peer([raw](const FakeRequest&) {
            FakeResponse response;
            response.raw = raw;
            // The connection stays open after the bytes are sent, so a closed connection cannot be
            // what ends the exchange.
            response.holdOpen = true;
            return response;
        });
        const QUrl url = HttpExchange::address(peer.url(), "/version.json");
        HttpExchange::Request request("GET", url);
        // Twice the 5 s checked at the end, so a run that was ended by the time-out cannot pass as
        // one ended by the cap.
        request.timeout = 10s;
        request.maxBodyBytes = 64;
        QNetworkAccessManager network;
        QElapsedTimer clock;
        clock.start();
        if (kept >= 0) {
            QCOMPARE(awaitTask(HttpExchange::send(network, std::move(request))).bytes, QByteArray(kept, 'x'));
        } else {
            // Too large an answer is a FormatException, not a time-out or a transport failure, and
            // its text names the address and the cap.
            QCOMPARE(failureOf<FormatException>(HttpExchange::send(network, std::move(request))),
                     "FormatException: The answer from " + url.toDisplayString() + " is larger than 64 bytes");
        }
        QVERIFY2(clock.elapsed() < 5000, "ended by the cap, not by the time-out");
    }

    // maxBodyBytes is left alone here, so this shows that the default does not cut off a body of
    // 200,000 bytes.
    void uncappedAnswersAreReadWhole() {
        const QByteArray body(200'000, 'y');
        FakeHttpServer peer([body](const FakeRequest&) { return FakeResponse::text(200, "text/plain", body); });
        QCOMPARE(sendTo(HttpExchange::Request("GET", HttpExchange::address(peer.url(), "/big"))).bytes, body);
    }

    void answerKeepsRangeAndReadsUntypedBodiesAsAssumed_data() {
        QTest::addColumn<QByteArray>("assumed");
        QTest::addColumn<QString>("text");
        const QByteArray utf8 = "caf\xc3\xa9";
        // The same five bytes read as five characters in Latin-1, where the last two are separate
        // letters, and as four in UTF-8.
        QTest::newRow("nothing assumed: Latin-1") << QByteArray() << QString::fromLatin1(utf8);
        QTest::newRow("JSON assumed: UTF-8") << QByteArray("application/json") << QString::fromUtf8(utf8);
    }

    void answerKeepsRangeAndReadsUntypedBodiesAsAssumed() {
        QFETCH(QByteArray, assumed);
        QFETCH(QString, text);
        FakeHttpServer peer([](const FakeRequest&) {
            FakeResponse response;
            response.raw =
                "HTTP/1.1 206 Partial Content\r\nContent-Range: 0-0/3\r\nContent-Length: 5\r\nConnection: close\r\n\r\n"
                "caf\xc3\xa9";
            return response;
        });
        HttpExchange::Request request("GET", HttpExchange::address(peer.url(), "/rows"));
        request.assumedContentType = assumed;
        const HttpExchange::Answer answer = sendTo(std::move(request));
        QCOMPARE(answer.status, 206);
        QCOMPARE(answer.contentRange, QByteArray("0-0/3"));
        // The assumed type only decides how the body is decoded. It is not reported as if the
        // server had sent it, so contentType stays empty in both rows.
        QVERIFY(answer.contentType.isEmpty());
        QCOMPARE(answer.body, text);
    }
};

// Creates a QCoreApplication without a GUI, whose event loop the sockets and timers need.
QTEST_GUILESS_MAIN(HttpExchangeTest)
#include "http_exchange_test.moc"
