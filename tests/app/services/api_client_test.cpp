// ApiClient: happy paths against the real backend, refusals, malformed answers and stalls against
// a local fake HTTP server.
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "backend_process.h"
#include "coro_test.h"
#include "fake_http_server.h"
#include "services/api_client.h"
#include "services/backend_proof.h"

using namespace std::chrono_literals;

namespace {

// Malformed JSON gives an empty object rather than a failure, so a broken body shows up as a
// mismatch in the comparison that follows.
QJsonObject parseObject(const QByteArray& json) {
    return QJsonDocument::fromJson(json).object();
}

// One run with one interview and one irrelevant mail; the counts agree with the lists, so
// emails_scanned is 2. It carries no id: the tests read that back from the history after the
// import.
QJsonObject sampleRun() {
    QJsonObject classification{{"category", "INTERVIEW_REQUEST"}, {"priority", 1}, {"company", "Acme"}};
    QJsonObject interview{{"uid", "u-int"}, {"subject", "Let's talk"}, {"classification", classification}};
    QJsonObject results{{"interviews", QJsonArray{interview}},
                        {"job_listings", QJsonArray{}},
                        {"rejections", QJsonArray{}},
                        {"irrelevant", QJsonArray{QJsonObject{{"uid", "u-irr"}}}}};
    return QJsonObject{{"run_at", "2025-06-03T10:00:00.000001"},
                       {"emails_scanned", 2},
                       {"interviews", 1},
                       {"job_listings", 0},
                       {"rejections", 0},
                       {"irrelevant", 1},
                       {"results", results}};
}

// syncImport yields the list of skipped rows, while the other changes yield nothing. This wrapper
// drops the list so that all of them fit the one QCoro::Task<void> in changesFailOnRefusal. The
// client is held by reference and must outlive the task.
QCoro::Task<void> importOnly(ApiClient& client) {
    QMap<QString, QString> flags;
    flags.insert("u", "applied");
    co_await client.syncImport(QJsonArray(), flags, QJsonArray());
}

}  // namespace

// Two clients run side by side. m_real talks to one backend process that lives for the whole test
// case, so what one "real" test stores is seen by those after it, and their order matters.
// m_client talks to a fake server that init() replaces before each test, so the fake tests are
// independent of one another. A typical fake test sets the answer with answerWith(), runs one
// client call, then checks both the result and what lastRequest() recorded.
class ApiClientTest : public QObject {
    Q_OBJECT

private:
    // Declared before the backend, so it is destroyed after it: the process never loses its data
    // folder while running.
    QTemporaryDir m_dataDir;
    std::unique_ptr<BackendProcess> m_backend;
    std::unique_ptr<ApiClient> m_real;
    std::unique_ptr<FakeHttpServer> m_fake;
    std::unique_ptr<ApiClient> m_client;  // talks to m_fake, time-outs shortened

    // The fake answers every request with this response.
    void answerWith(const FakeResponse& response) {
        // The response is captured by value because the handler stays installed after the caller's
        // argument is gone.
        m_fake->setHandler([response](const FakeRequest&) { return response; });
    }
    // Needs at least one recorded request, since last() must not be called on an empty list.
    FakeRequest lastRequest() const { return m_fake->requests().last(); }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(m_dataDir.isValid());
        m_backend = std::make_unique<BackendProcess>(m_dataDir.path());
        // A failure here makes Qt Test skip every test function, including those that use only the
        // fake server.
        QVERIFY2(m_backend->waitReady(), "the real backend did not start");
        // The client's own address form, as in production.
        m_real = std::make_unique<ApiClient>(m_backend->clientUrl());
        // The client has to read the token from the same folder as the backend, or it would refuse
        // to send anything, as realRequestsNeedTheDataFoldersToken shows.
        m_real->setTokenFolder(m_backend->dataDir());
    }

    void init() {
        m_fake = std::make_unique<FakeHttpServer>();
        // Both time-outs are cut to 300 ms so that the stall tests end quickly.
        // otherCallsWaitForAStalledBackend counts on this value when it waits 900 ms.
        m_client = std::make_unique<ApiClient>(m_fake->url(), 300ms, 300ms);
        // The fake proves itself with a new token, and the client is pointed at the folder holding
        // it. Without this pairing no request beyond the challenge would reach the handler.
        m_client->setTokenFolder(m_fake->proveWithFreshToken());
    }

    void cleanup() {
        // The client goes first, while the server it talks to still exists.
        m_client.reset();
        m_fake.reset();
    }

    void cleanupTestCase() {
        m_real.reset();
        m_backend.reset();
    }

    // ---- against the real backend ----

    void realFreshStatus() {
        // Qt Test runs the slots in the order of their declaration, and this one has to come first
        // among the real tests: realConfigMasksKeysButApiKeysGiveThemInFull later stores a key,
        // after which api_key_set is true.
        const QJsonObject status = awaitTask(m_real->getStatus());
        QCOMPARE(status.value("api_key_set"), QJsonValue(false));
        QCOMPARE(status.value("accounts_count"), QJsonValue(0));
        QCOMPARE(status.value("scan_running"), QJsonValue(false));
        QCOMPARE(status.value("resume").toObject().value("status"), QJsonValue("not_configured"));
        QCOMPARE(awaitTask(m_real->getScanStatus()).value("running"), QJsonValue(false));
    }

    // A client of another data folder (no token, or another one) cannot take the real backend's
    // proof for its own: it sends nothing, and the backend gives nothing away.
    void realRequestsNeedTheDataFoldersToken() {
        QTemporaryDir elsewhere;
        ApiClient stranger(m_backend->clientUrl());
        stranger.setTokenFolder(elsewhere.path());
        // The first round has an empty folder with no token at all; the second writes a token
        // there that the backend does not share. Both must be refused with the same message.
        for (bool withToken : {false, true}) {
            if (withToken) writeApiToken(elsewhere.path());
            const QString keys = failureOf<UnprovenBackendException>(stranger.getApiKeys());
            // The message names the port, and only its beginning is compared because the rest
            // depends on the folder.
            QVERIFY2(keys.startsWith(QStringLiteral("Another program is using port %1").arg(m_backend->port())),
                     qPrintable(keys));
            QVERIFY(!failureOf<UnprovenBackendException>(stranger.startScan()).isEmpty());
        }
        // The proper client confirms that the stranger's startScan() began nothing and that no key
        // is stored.
        QCOMPARE(awaitTask(m_real->getScanStatus()).value("running"), QJsonValue(false));
        QCOMPARE(awaitTask(m_real->getApiKeys()).value("anthropic_api_key"), QString());
    }

    void realBodilessPostsAreUnderstood() {
        // Whatever the backend's answer to a scan request is, it is about the scan, not a malformed request.
        const QString outcome = failureOf<AppException>(m_real->startScan());
        // A started scan and a refusal that concerns the scan are both accepted. Only a "Bad
        // Request" answer or a failure of another type counts against the empty body.
        QVERIFY2(!outcome.contains("Bad Request") && !outcome.startsWith("unexpected"), qPrintable(outcome));
        // The other POST that is sent without a body.
        awaitTask(m_real->resetSeenEmails());
    }

    void realMissingRunsAreNone() {
        // An unknown run id is an ordinary outcome, given as an empty optional and not as an
        // exception.
        QVERIFY(!awaitTask(m_real->getResultsForRun(999)).has_value());
        QVERIFY(!awaitTask(m_real->getRunRaw(999)).has_value());
    }

    void realImportedRunReadsBack() {
        const QJsonArray corrections{QJsonObject{
            {"uid", "u-int"}, {"correct_category", "REJECTION"}, {"original_category", "INTERVIEW_REQUEST"}}};
        // syncImport returns the rows that were skipped, so an empty list means that the run, the
        // flag and the correction were all taken.
        QCOMPARE(awaitTask(m_real->syncImport(QJsonArray{sampleRun()}, {{"u-int", "applied"}}, corrections)),
                 QStringList());

        const QList<ScanRun> history = awaitTask(m_real->getHistory(90));
        // Exactly one run holds only while no earlier test has stored any in the shared backend. A
        // new test that imports runs belongs after this one.
        QCOMPARE(history.size(), 1);
        QCOMPARE(history[0].runAt, "2025-06-03T10:00:00.000001");
        QCOMPARE(history[0].emailsScanned, 2);
        QCOMPARE(history[0].interviews, 1);

        const std::optional<ScanResults> latest = awaitTask(m_real->getLatestResults());
        QVERIFY(latest.has_value());
        QCOMPARE(latest->interviews.size(), 1);
        QCOMPARE(latest->interviews[0].classification.company.value(), "Acme");
        QVERIFY(latest->jobListings.isEmpty());

        // The id was assigned by the backend during the import, so it is taken from the history
        // rather than assumed.
        const std::optional<ScanResults> byId = awaitTask(m_real->getResultsForRun(history[0].id));
        QVERIFY(byId.has_value());
        QCOMPARE(byId->interviews[0].uid, "u-int");
        const std::optional<QJsonObject> raw = awaitTask(m_real->getRunRaw(history[0].id));
        QVERIFY(raw.has_value());
        // The raw run keeps the irrelevant mail, which the checks on the typed results above do
        // not cover.
        QCOMPARE(raw->value("results").toObject().value("irrelevant").toArray().size(), 1);

        QCOMPARE(awaitTask(m_real->getEmailFlags()).value("u-int"), "applied");
        QCOMPARE(awaitTask(m_real->getCorrections()).value("u-int"), "REJECTION");
        // getCorrections() maps a uid to its corrected category alone; the original category can
        // be read only from the raw rows. first() relies on this being the only correction stored
        // so far.
        QCOMPARE(awaitTask(m_real->getCorrectionsRaw()).first().value("original_category"),
                 QJsonValue("INTERVIEW_REQUEST"));
    }

    // The rows the backend would not take come back named, so the sync can say which.
    void realImportNamesTheRowsItSkipped() {
        // Each row breaks a different rule: a date in 2001, before the accepted start of 2024, and
        // a number where an object belongs. Below, the flag "boss" and the category "URGENT" are
        // outside the permitted values.
        const QJsonArray runs{QJsonObject{{"run_at", "2001-09-09T01:46:40"}, {"interviews", 1}}, QJsonValue(7)};
        const QJsonArray corrections{QJsonObject{{"uid", "c"}, {"correct_category", "URGENT"}}};
        const QStringList skipped = awaitTask(m_real->syncImport(runs, {{"u-x", "boss"}}, corrections));
        // Runs and corrections are named by their position in the list that was sent, counted from
        // 0, and flags by their uid. The names come in the order runs, flags, corrections.
        QCOMPARE(skipped,
                 (QStringList{"scan_runs 0: run_at is before 2024-01-01", "scan_runs 1: not an object",
                              "flags u-x: flag must be one of {'applied', 'responded', 'scheduled', 'not_interested'}",
                              "corrections 0: correct_category must be one of {'REJECTION', 'IRRELEVANT', "
                              "'JOB_LISTING', 'INTERVIEW_REQUEST'}"}));
        // A skipped row is reported and also left out of the store.
        QVERIFY(!awaitTask(m_real->getEmailFlags()).contains("u-x"));
    }

    void realFlagRoundTripWithAwkwardUid() {
        // (A "/" in the uid is covered against the fake server: the backend's router does not take
        // an encoded slash as part of one segment yet.)
        const QString uid = QStringLiteral("b:c@d e+f%g");
        // The uid contains a space, "+" and "%", each of which would change meaning in a URL if
        // sent bare. Reading the flag back under the same uid shows that encoding and decoding
        // cancel out.
        awaitTask(m_real->setEmailFlag(uid, "scheduled"));
        QCOMPARE(awaitTask(m_real->getEmailFlags()).value(uid), "scheduled");
        awaitTask(m_real->removeEmailFlag(uid));
        QVERIFY(!awaitTask(m_real->getEmailFlags()).contains(uid));
    }

    void realRefusedFlag() {
        // "loved" is not a permitted flag. The message quotes the JSON body as received, unlike
        // saveConfig and the others in changesFailOnRefusal, which pick out the detail text.
        const QString text = failureOf<AppException>(m_real->setEmailFlag("u1", "loved"));
        QVERIFY2(text.startsWith("Exception: setEmailFlag 400: {\"detail\":\"flag must be one of {"), qPrintable(text));
    }

    void realCorrectionRoundTrip() {
        // The literal is split because a hex escape takes every hex digit that follows: "\x9f"
        // directly before "e" would be read as one longer escape.
        const QString subject = QString::fromUtf8(
            "Gr\xc3\xbc\xc3\x9f"
            "e \xe2\x80\x94 \xf0\x9f\x93\xa7");
        // The corrected category comes before the original one; swapped arguments would still
        // compile, since both are strings.
        awaitTask(m_real->correctClassification("u-c", "JOB_LISTING", "IRRELEVANT", "Jo <jo@x.org>", subject));
        QCOMPARE(awaitTask(m_real->getCorrections()).value("u-c"), "JOB_LISTING");
        // Non-ASCII text goes out as UTF-8 JSON and comes back unchanged.
        const QList<QJsonObject> raw = awaitTask(m_real->getCorrectionsRaw());
        // The row is looked up by uid because the shared backend also holds the correction
        // imported by realImportedRunReadsBack.
        const auto stored =
            std::find_if(raw.begin(), raw.end(), [](const QJsonObject& c) { return c["uid"] == "u-c"; });
        QVERIFY(stored != raw.end());
        QCOMPARE(stored->value("subject"), QJsonValue(subject));
        awaitTask(m_real->removeCorrection("u-c"));
        QVERIFY(!awaitTask(m_real->getCorrections()).contains("u-c"));
        awaitTask(m_real->resetSeenEmails());
        // resetSeenEmails() brings the count of seen mails to zero, whatever the earlier tests
        // left there.
        QCOMPARE(awaitTask(m_real->getStatus()).value("total_seen"), QJsonValue(0));
    }

    void realConfigMasksKeysButApiKeysGiveThemInFull() {
        // The whole configuration is read, two entries are changed and all of it is written back,
        // the way a settings page would save it.
        QJsonObject config = awaitTask(m_real->getConfig());
        config.insert("anthropic_api_key", "sk-test-123");
        config.insert("adzuna_app_id", "app-7");
        awaitTask(m_real->saveConfig(config));
        // getConfig() gives eight bullet characters (U+2022) in place of the stored key, while
        // getApiKeys() below returns the key itself.
        QCOMPARE(awaitTask(m_real->getConfig()).value("anthropic_api_key"), QJsonValue(QString(8, QChar(0x2022))));
        const QMap<QString, QString> keys = awaitTask(m_real->getApiKeys());
        QCOMPARE(keys.value("anthropic_api_key"), "sk-test-123");
        QCOMPARE(keys.value("adzuna_app_id"), "app-7");
        QCOMPARE(keys.value("jsearch_api_key"), "");
        // The backend now reports a key, in contrast to realFreshStatus.
        QCOMPARE(awaitTask(m_real->getStatus()).value("api_key_set"), QJsonValue(true));
    }

    void apiKeysOfAStoppedBackendAreUnavailable() {
        // Nothing is expected to listen on the port that freePort() gives, so the connection is
        // refused at once instead of running into a time-out.
        ApiClient client(BackendAddress::clientBaseUrl(freePort()));
        const QString expected = QStringLiteral(
                                     "Cannot reach the Quillory server at %1. Start it from Settings → "
                                     "Backend Server.")
                                     .arg(client.baseUrl().toString());
        QCOMPARE(failureOf<ServerUnavailableException>(client.getApiKeys()), expected);
        QVERIFY(!expected.startsWith("Exception: "));
    }

    void defaultAddressIsTheIpv4LoopbackOnTheConfiguredPort() {
        // A default-constructed client takes its port from this variable, here 9123. The variable
        // belongs to the whole process, which is why it is removed at the end.
        qputenv("QUILLORY_PORT", "9123");
        QCOMPARE(ApiClient().baseUrl(), QUrl("http://127.0.0.1:9123"));
        // Text that is not a number falls back to port 8765 and does not fail.
        qputenv("QUILLORY_PORT", "not a port");
        QCOMPARE(ApiClient().baseUrl(), QUrl("http://127.0.0.1:8765"));
        QCOMPARE(BackendAddress::signInRedirectUrl(8765), QUrl("http://127.0.0.1:8765/auth/callback"));
        qunsetenv("QUILLORY_PORT");
        // The address is quoted exactly as it was given: "localhost" is not rewritten to
        // 127.0.0.1.
        QCOMPARE(ServerUnavailableException("http://localhost:8765").displayText(),
                 "Cannot reach the Quillory server at http://localhost:8765. Start it from Settings → Backend "
                 "Server.");
    }

    // ---- against the fake server ----

    void everyRequestCarriesTheTokenOfItsFolderReadAfresh() {
        // This replaces the token folder set by init() with an empty one. The fake is told to
        // prove itself from the same folder, so both sides see each token as it is written.
        QTemporaryDir folder;
        m_client->setTokenFolder(folder.path());
        m_fake->proveWithTokenOf(folder.path());
        answerWith(FakeResponse::json(200, R"({"running": false})"));
        QVERIFY(!failureOf<UnprovenBackendException>(m_client->getScanStatus()).isEmpty());
        QVERIFY2(m_fake->requests().isEmpty(), "no token file: nothing to prove, nothing sent");
        // The same file is overwritten while the client lives on. A client that kept the first
        // token in memory would fail in the second round.
        for (const QByteArray& token : {QByteArray("first-token"), QByteArray("second-token")}) {
            QFile file(QDir(folder.path()).filePath("api-token"));
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            // The newline belongs to the file and not to the token: the header compared below has
            // none.
            file.write(token + "\n");
            // Closing writes the buffered text out before the client opens the file.
            file.close();
            awaitTask(m_client->getScanStatus());
            QCOMPARE(lastRequest().headers.value("authorization"), "Bearer " + token);
        }
    }

    // Every request is preceded by its own challenge, with a nonce never used before: a listener that
    // proved itself once proves nothing about the next request, which may reach another listener.
    void everyRequestIsPrecededByAFreshProof() {
        answerWith(FakeResponse::json(200, R"({"running": false})"));
        for (int i = 0; i < 3; ++i) awaitTask(m_client->getScanStatus());
        // received() holds the raw bytes of everything that arrived, challenges included, so the
        // order of challenges and requests can be read from the request lines.
        const QList<QByteArray> lines = m_fake->received().split('\n');
        QStringList sequence;
        QSet<QByteArray> nonces;
        for (const QByteArray& line : lines) {
            if (line.startsWith("GET /auth/proof?nonce=")) {
                sequence << "proof";
                // 22 is the length of "GET /auth/proof?nonce=". The nonce runs from there to the
                // next space, which precedes the HTTP version.
                nonces.insert(line.mid(22, line.indexOf(' ', 22) - 22));
            } else if (line.startsWith("GET /scan/status")) {
                sequence << "request";
            }
        }
        QCOMPARE(sequence, QStringList({"proof", "request", "proof", "request", "proof", "request"}));
        // The set drops duplicates, so three entries after three calls mean that no nonce was
        // repeated.
        QCOMPARE(nonces.size(), 3);
        for (const QByteArray& nonce : nonces) QCOMPARE(nonce.size(), 43);
    }

    // What a program that took the port first might answer the challenge with; none of it gets the
    // token, the secrets or any request but the challenge.
    void aListenerThatCannotProveGetsNothingButTheChallenge_data() {
        QTest::addColumn<QString>("behaviour");
        QTest::newRow("answers everything with 200") << "ok";
        QTest::newRow("refuses the challenge") << "401";
        QTest::newRow("echoes the nonce") << "echo";
        QTest::newRow("proof under another token") << "other token";
        QTest::newRow("proof of a backend on another port") << "other port";
        QTest::newRow("redirects to the real backend") << "redirect";
        QTest::newRow("not JSON") << "html";
    }

    void aListenerThatCannotProveGetsNothingButTheChallenge() {
        QFETCH(QString, behaviour);
        // The folder holds a genuine token, so the client does have something to give away. The
        // test also knows the token and can search for it in what arrived.
        const QByteArray token = writeApiToken(m_dataDir.path() + "/squatted");
        FakeHttpServer squatter;
        // The handler refers to these locals instead of copying them. The token and the behaviour
        // are declared before the server and therefore outlive it.
        squatter.setHandler([&](const FakeRequest& request) {
            // The nonce is what follows "nonce=", six characters long, up to the end of the
            // target.
            const QByteArray nonce = request.target.mid(request.target.indexOf("nonce=") + 6);
            auto proofOf = [](const QByteArray& proof) {
                return FakeResponse::json(200, "{\"proof\":\"" + proof + "\"}");
            };
            if (behaviour == "ok") return FakeResponse::json(200, "{}");
            if (behaviour == "401") return FakeResponse::json(401, R"({"detail":"Not authenticated"})");
            // Sending the nonce straight back needs no token and must not count as a proof.
            if (behaviour == "echo") return proofOf(nonce);
            if (behaviour == "other token")
                return proofOf(BackendProof::expectedProof("another-token", squatter.port(), nonce));
            // Token and nonce are right, but the proof was computed for the real backend's port.
            // Since the port is part of the proof, one obtained from a backend elsewhere cannot be
            // passed on by this listener.
            if (behaviour == "other port") return proofOf(BackendProof::expectedProof(token, m_backend->port(), nonce));
            if (behaviour == "redirect") {
                FakeResponse redirect;
                // The Location repeats the challenge against the real backend, so a client that
                // followed it would be talking to another program than the one on its own port.
                // The answer is written out raw because it needs this extra header.
                redirect.raw = "HTTP/1.1 307 Temporary Redirect\r\nLocation: " + m_backend->clientUrl().toEncoded() +
                               request.target + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
                return redirect;
            }
            return FakeResponse::text(200, "text/html", "<html>hello</html>");
        });
        ApiClient client(squatter.url(), 300ms, 300ms);
        client.setTokenFolder(m_dataDir.path() + "/squatted");
        // One message for all behaviours: the client does not tell its caller in which way the
        // proof failed.
        const QString expected = BackendProof::refusalMessage(squatter.port(), m_dataDir.path() + "/squatted");
        // The five calls cover a key, a mailbox password, a file upload and two plain reads. Every
        // confidential value contains the word "secret", so a single search below finds any of
        // them.
        QCOMPARE(
            failureOf<UnprovenBackendException>(client.saveConfig(QJsonObject{{"anthropic_api_key", "sk-secret-1"}})),
            expected);
        QCOMPARE(failureOf<UnprovenBackendException>(
                     client.testAccountConnection(0, "me@x.org", "imap.x.org", 993, "imap-secret-2")),
                 expected);
        QCOMPARE(failureOf<UnprovenBackendException>(client.getApiKeys()), expected);
        QCOMPARE(failureOf<UnprovenBackendException>(client.uploadResume("cv.pdf", "%PDF-secret-3")), expected);
        QCOMPARE(failureOf<UnprovenBackendException>(client.getStatus()), expected);

        // One challenge for each of the five calls: a failed proof is neither retried nor followed
        // by the request itself.
        QCOMPARE(squatter.requests().size(), 5);
        for (const FakeRequest& request : squatter.requests()) {
            QCOMPARE(request.method, "GET");
            QVERIFY2(request.target.startsWith("/auth/proof?nonce="), request.target.constData());
        }
        // Header names may be written in any case, so the traffic is lower-cased before the
        // search, and the token with it.
        const QByteArray received = squatter.received().toLower();
        // Beyond the secrets themselves, "content-length" would betray a request with a body, and
        // a blank line followed by "{" the start of a JSON one.
        for (const QByteArray& secret : {QByteArray("authorization"), token.toLower(), QByteArray("secret"),
                                         QByteArray("content-length"), QByteArray("\r\n\r\n{")})
            QVERIFY2(!received.contains(secret), secret.constData());
    }

    void startScanOutcomes_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("failure");
        QTest::newRow("started") << 200 << QByteArray(R"({"ok": true})") << "no failure";
        // Status 409 has a fixed message and its body is never parsed; HTML does no harm here.
        QTest::newRow("running, body ignored")
            << 409 << QByteArray("<html>busy</html>") << "Exception: A scan is already running.";
        QTest::newRow("unavailable") << 503 << QByteArray(R"({"detail":"later"})")
                                     << R"(Exception: Failed to start scan: {"detail":"later"})";
        // Only 200 counts as started. Even 202, a success code in HTTP, becomes a failure that
        // quotes the body.
        QTest::newRow("other success code") << 202 << QByteArray("{}") << "Exception: Failed to start scan: {}";
    }

    void startScanOutcomes() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, failure);
        answerWith(FakeResponse::json(status, body));
        QCOMPARE(failureOf<AppException>(m_client->startScan()), failure);
        QCOMPARE(lastRequest().method, "POST");
        QCOMPARE(lastRequest().target, "/scan");
        QVERIFY(lastRequest().body.isEmpty());
        // A POST without a body still states a length of 0, and it names no content type because
        // there is no content.
        QCOMPARE(lastRequest().headers.value("content-length"), "0");
        QVERIFY(!lastRequest().headers.contains("content-type"));
    }

    void uidIsOneEncodedPathSegment() {
        answerWith(FakeResponse::json(200, R"({"ok": true})"));
        // The "/" must become %2F, or the uid would split into two path segments, and "%" must
        // become %25, or it would be taken for the start of an escape. Characters such as ~ * ' (
        // ) ! . _ - stay as they are.
        awaitTask(m_client->setEmailFlag("a/b:c@d e+f?g#h%i~j*k'l(m)n!o.p_q-r", "applied"));
        QCOMPARE(lastRequest().target, "/email/a%2Fb%3Ac%40d%20e%2Bf%3Fg%23h%25i~j*k'l(m)n!o.p_q-r/flag");
        QCOMPARE(lastRequest().headers.value("content-type"), "application/json");
        QCOMPARE(parseObject(lastRequest().body), QJsonObject({{"flag", "applied"}}));
        // Letters outside ASCII are encoded byte by byte from their UTF-8 form: "ü" is C3 BC and
        // becomes %C3%BC.
        awaitTask(m_client->removeEmailFlag(QString::fromUtf8("gr\xc3\xbcn")));
        QCOMPARE(lastRequest().method, "DELETE");
        QCOMPARE(lastRequest().target, "/email/gr%C3%BCn/flag");
    }

    void flagRefusals_data() {
        QTest::addColumn<bool>("remove");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("failure");
        QTest::newRow("set 200") << false << 200 << "no failure";
        // 399 and 400 mark the border: every status below 400 passes for success, unlike
        // startScan(), which accepts 200 alone.
        QTest::newRow("set 399") << false << 399 << "no failure";
        QTest::newRow("set 400") << false << 400 << "Exception: setEmailFlag 400: refused %1";
        QTest::newRow("set 500") << false << 500 << "Exception: setEmailFlag 500: refused %1";
        QTest::newRow("remove 201") << true << 201 << "no failure";
        QTest::newRow("remove 404") << true << 404 << "Exception: removeEmailFlag 404: refused %1";
    }

    void flagRefusals() {
        QFETCH(bool, remove);
        QFETCH(int, status);
        QFETCH(QString, failure);
        // "%1" in the body must arrive as sent, not be taken for a placeholder.
        answerWith(FakeResponse::text(status, "text/plain", "refused %1"));
        // Both operations share the rule and the message form; only the operation's name at the
        // front differs.
        QCOMPARE(
            failureOf<AppException>(remove ? m_client->removeEmailFlag("u") : m_client->setEmailFlag("u", "applied")),
            failure);
    }

    // The row name is more than a label: changesFailOnRefusal uses it to choose the call and to
    // build the expected message, so it has to be the exact name of the operation.
    void changesFailOnRefusal_data() {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QByteArray>("target");
        QTest::addColumn<QByteArray>("body");
        // The uid "u 1" contains a space to show that these paths are encoded too, giving u%201.
        QTest::newRow("correctClassification")
            << QByteArray("POST") << QByteArray("/email/u%201/correct")
            << QByteArray(
                   R"({"correct_category":"REJECTION","original_category":"JOB_LISTING","sender":"S","subject":"T"})");
        QTest::newRow("removeCorrection") << QByteArray("DELETE") << QByteArray("/email/u%201/correct") << QByteArray();
        QTest::newRow("resetSeenEmails") << QByteArray("POST") << QByteArray("/scan/reset-seen") << QByteArray();
        QTest::newRow("saveConfig") << QByteArray("POST") << QByteArray("/config")
                                    << QByteArray(R"({"theme_mode":"dark"})");
        QTest::newRow("addResume") << QByteArray("POST") << QByteArray("/resumes/add")
                                   << QByteArray(R"({"label":"CV","path":"/cv.pdf"})");
        QTest::newRow("setActiveResume") << QByteArray("POST") << QByteArray("/resumes/active")
                                         << QByteArray(R"({"label":"CV","path":"/cv.pdf"})");
        QTest::newRow("syncImport") << QByteArray("POST") << QByteArray("/sync/import")
                                    << QByteArray(R"({"corrections":[],"flags":{"u":"applied"},"scan_runs":[]})");
    }

    // A change the backend refuses reaches its caller as a failure naming the operation, the status and
    // the backend's reason, never as success.
    void changesFailOnRefusal() {
        QFETCH(QByteArray, method);
        QFETCH(QByteArray, target);
        QFETCH(QByteArray, body);
        answerWith(
            FakeResponse::json(503, R"({"detail":"The credential store could not be read; nothing was saved."})"));
        const QString name = QString::fromLatin1(QTest::currentDataTag());
        // Any name not listed here ends in importOnly(), so a new row needs a branch of its own or
        // it would run the import instead.
        QCoro::Task<void> task = name == "correctClassification"
                                     ? m_client->correctClassification("u 1", "REJECTION", "JOB_LISTING", "S", "T")
                                 : name == "removeCorrection" ? m_client->removeCorrection("u 1")
                                 : name == "resetSeenEmails"  ? m_client->resetSeenEmails()
                                 : name == "saveConfig"      ? m_client->saveConfig(QJsonObject{{"theme_mode", "dark"}})
                                 : name == "addResume"       ? m_client->addResume("CV", "/cv.pdf")
                                 : name == "setActiveResume" ? m_client->setActiveResume("CV", "/cv.pdf")
                                                             : importOnly(*m_client);
        // The failure shows just the text of "detail", without the JSON around it.
        QCOMPARE(failureOf<AppException>(std::move(task)),
                 "Exception: " + name + " 503: The credential store could not be read; nothing was saved.");
        QCOMPARE(lastRequest().method, method);
        QCOMPARE(lastRequest().target, target);
        if (body.isEmpty()) {
            QVERIFY(lastRequest().body.isEmpty());
        } else {
            // Both sides are parsed before the comparison, so key order and spacing do not matter.
            QCOMPARE(parseObject(lastRequest().body), parseObject(body));
            QCOMPARE(lastRequest().headers.value("content-type"), "application/json");
        }
    }

    void aRefusalWithoutDetailShowsTheBody() {
        // The body is HTML and has no "detail" to pick out, so the whole of it goes into the
        // message.
        answerWith(FakeResponse::text(500, "text/html", "<html><body>Internal error</body></html>"));
        QCOMPARE(failureOf<AppException>(m_client->saveConfig(QJsonObject{{"theme_mode", "dark"}})),
                 "Exception: saveConfig 500: <html><body>Internal error</body></html>");
        // The same call succeeds once the server answers 200, which ties the failure above to the
        // answer and not to the request.
        answerWith(FakeResponse::json(200, R"({"status":"saved"})"));
        QCOMPARE(failureOf<AppException>(m_client->saveConfig(QJsonObject{{"theme_mode", "dark"}})), "no failure");
    }

    void propagatedOperationsPassAnswersAndFailuresThrough() {
        // getStatus() does not look at the status code: a JSON object is returned as it is, even
        // with a 500. Callers have to expect an object that holds only "detail".
        answerWith(FakeResponse::json(500, R"({"detail":"database locked"})"));
        QCOMPARE(awaitTask(m_client->getStatus()), QJsonObject({{"detail", "database locked"}}));

        // The same kind of error status, but with a body that is not JSON, fails in the parser.
        answerWith(FakeResponse::text(502, "text/html", "<html><h1>Bad Gateway</h1></html>"));
        QVERIFY(failureOf<FormatException>(m_client->getStatus()).startsWith("FormatException: "));
        QVERIFY(failureOf<FormatException>(m_client->getConfig()).startsWith("FormatException: "));

        // Valid JSON is not enough, since the top level has to be an object. The next two answers,
        // one cut off before its closing brace and one empty, fail in the same way.
        answerWith(FakeResponse::json(200, R"([1, 2])"));
        QVERIFY(failureOf<FormatException>(m_client->getScanStatus()).startsWith("FormatException: "));
        answerWith(FakeResponse::json(200, R"({"a": 1)"));
        QVERIFY(failureOf<FormatException>(m_client->getResumeSummary()).startsWith("FormatException: "));
        answerWith(FakeResponse::json(200, ""));
        QVERIFY(failureOf<FormatException>(m_client->getStatus()).startsWith("FormatException: "));

        // These bytes are sent without any HTTP framing, as if another kind of service had the
        // port. Failures of this sort are transport errors, kept apart from the format errors
        // above.
        FakeResponse notHttp;
        notHttp.raw = "SSH-2.0-OpenSSH\r\n";
        answerWith(notHttp);
        QVERIFY(failureOf<TransportException>(m_client->getStatus()).startsWith("ClientException: "));
        answerWith(FakeResponse::hungUp());
        QVERIFY(failureOf<TransportException>(m_client->getHistory(1)).startsWith("ClientException: "));

        // A refused connection is a plain transport error for getStatus(), whereas getApiKeys()
        // turns it into ServerUnavailableException.
        ApiClient refused(QUrl(QStringLiteral("http://127.0.0.1:%1").arg(freePort())));
        QVERIFY(failureOf<TransportException>(refused.getStatus()).startsWith("ClientException: "));
    }

    void wrongShapesFailTheConversion_data() {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("history not a list") << "history" << QByteArray(R"({"history": {}})");
        QTest::newRow("history element not an object") << "history" << QByteArray(R"({"history": [3]})");
        // A number sent as text is not converted: "1" fails where 1 would pass.
        QTest::newRow("history count as text") << "history" << QByteArray(R"({"history": [{"interviews": "1"}]})");
        QTest::newRow("flag value not text") << "flags" << QByteArray(R"({"flags": {"u": 1}})");
        QTest::newRow("flags not an object") << "flags" << QByteArray(R"({"flags": []})");
        QTest::newRow("correction without uid")
            << "corrections" << QByteArray(R"({"corrections": [{"correct_category": "X"}]})");
        // A null category is an error, in contrast to a null API key, which reads as empty text in
        // apiKeys().
        QTest::newRow("correction category null")
            << "corrections" << QByteArray(R"({"corrections": [{"uid": "u", "correct_category": null}]})");
        QTest::newRow("raw correction not an object") << "correctionsRaw" << QByteArray(R"({"corrections": ["u"]})");
        QTest::newRow("run not an object") << "latest" << QByteArray(R"({"run": "x"})");
        QTest::newRow("results not an object") << "latest" << QByteArray(R"({"run": {"results": 1}})");
        QTest::newRow("email element not an object")
            << "latest" << QByteArray(R"({"run": {"results": {"interviews": [1]}}})");
        QTest::newRow("resume label not text") << "resumes" << QByteArray(R"({"resumes": [{"label": 1}]})");
        QTest::newRow("api key not text") << "apiKeys" << QByteArray(R"({"anthropic_api_key": 5})");
        QTest::newRow("folder not text") << "folders" << QByteArray(R"({"folders": ["INBOX", 2]})");
    }

    void wrongShapesFailTheConversion() {
        QFETCH(QString, operation);
        QFETCH(QByteArray, body);
        answerWith(FakeResponse::json(200, body));
        // If a row names an operation that matches none of these lines, the text stays empty and
        // the final check fails, so a misspelt row cannot pass unnoticed.
        QString text;
        if (operation == "history") text = failureOf<FormatException>(m_client->getHistory(90));
        if (operation == "flags") text = failureOf<FormatException>(m_client->getEmailFlags());
        if (operation == "corrections") text = failureOf<FormatException>(m_client->getCorrections());
        if (operation == "correctionsRaw") text = failureOf<FormatException>(m_client->getCorrectionsRaw());
        if (operation == "latest") text = failureOf<FormatException>(m_client->getLatestResults());
        if (operation == "resumes") text = failureOf<FormatException>(m_client->getResumes());
        if (operation == "apiKeys") text = failureOf<FormatException>(m_client->getApiKeys());
        if (operation == "folders") text = failureOf<FormatException>(m_client->getAccountFolders(0));
        QVERIFY2(text.startsWith("FormatException: "), qPrintable(text));
    }

    void listsAndMapsWithAbsentKeysAreEmpty() {
        // A missing key means "nothing there", while a key with the wrong type is an error, as
        // wrongShapesFailTheConversion shows.
        answerWith(FakeResponse::json(200, "{}"));
        QVERIFY(awaitTask(m_client->getHistory(1)).isEmpty());
        QVERIFY(awaitTask(m_client->getEmailFlags()).isEmpty());
        QVERIFY(awaitTask(m_client->getCorrections()).isEmpty());
        QVERIFY(awaitTask(m_client->getResumes()).isEmpty());
        QVERIFY(!awaitTask(m_client->getLatestResults()).has_value());
        answerWith(FakeResponse::json(200, R"({"run": null})"));
        QVERIFY(!awaitTask(m_client->getLatestResults()).has_value());
        QVERIFY(!awaitTask(m_client->getRunRaw(3)).has_value());
        // A run without "results" gives no typed results, but its raw form is still returned as it
        // came.
        answerWith(FakeResponse::json(200, R"({"run": {"id": 3}})"));
        QVERIFY(!awaitTask(m_client->getResultsForRun(3)).has_value());
        QCOMPARE(awaitTask(m_client->getRunRaw(3)).value(), QJsonObject({{"id", 3}}));
        QCOMPARE(lastRequest().target, "/results/run/3");
    }

    void historyOrderAndQuery() {
        // The ids descend so that sorting by id would be noticed: the client keeps the order in
        // which the backend sent the runs.
        answerWith(FakeResponse::json(200, R"({"history": [{"id": 9}, {"id": 4}]})"));
        const QList<ScanRun> history = awaitTask(m_client->getHistory(500));
        QCOMPARE(lastRequest().target, "/results/history?limit=500");
        QCOMPARE(history.size(), 2);
        QCOMPARE(history[0].id, 9);
        QCOMPARE(history[1].id, 4);
    }

    void laterCorrectionOverwritesEarlier() {
        // The uid "u" appears twice. Three rows become two entries, and the last row for "u"
        // decides its category.
        answerWith(FakeResponse::json(200, R"({"corrections": [{"uid": "u", "correct_category": "REJECTION"},
            {"uid": "v", "correct_category": "IRRELEVANT"}, {"uid": "u", "correct_category": "JOB_LISTING"}]})"));
        const QMap<QString, QString> corrections = awaitTask(m_client->getCorrections());
        QCOMPARE(corrections.size(), 2);
        QCOMPARE(corrections.value("u"), "JOB_LISTING");
    }

    void runNotFoundIsNone() {
        // The HTML body would be a FormatException if it were parsed, so the 404 has to be
        // recognised before the body is read as JSON.
        answerWith(FakeResponse::text(404, "text/html", "<html>Not here</html>"));
        QVERIFY(!awaitTask(m_client->getResultsForRun(12)).has_value());
        QVERIFY(!awaitTask(m_client->getRunRaw(12)).has_value());
    }

    void apiKeys() {
        // A null value becomes empty text, and a key the client does not know, such as "extra", is
        // passed on.
        answerWith(FakeResponse::json(200, R"({"anthropic_api_key": "k", "jsearch_api_key": null, "extra": ""})"));
        const QMap<QString, QString> keys = awaitTask(m_client->getApiKeys());
        QCOMPARE(keys, (QMap<QString, QString>{{"anthropic_api_key", "k"}, {"jsearch_api_key", ""}, {"extra", ""}}));
        QCOMPARE(lastRequest().target, "/config/api-keys");

        // Here the status does matter. Without this check the error object would be read as a map
        // holding one key called "detail".
        answerWith(FakeResponse::json(500, R"({"detail":"keychain locked"})"));
        QCOMPARE(failureOf<AppException>(m_client->getApiKeys()),
                 R"(Exception: Server returned 500 for /config/api-keys: {"detail":"keychain locked"})");
    }

    void apiKeysFromAStalledBackendAreUnavailable() {
        // The server accepts the request and never answers. After the shortened time-out the
        // caller gets the same message as for a server that is not running.
        answerWith(FakeResponse::stalled());
        QCOMPARE(failureOf<ServerUnavailableException>(m_client->getApiKeys()),
                 "Cannot reach the Quillory server at " + m_fake->url().toString() +
                     ". Start it from Settings → Backend Server.");
        answerWith(FakeResponse::hungUp());
        QVERIFY(!failureOf<ServerUnavailableException>(m_client->getApiKeys()).startsWith("unexpected"));
    }

    void accountTest() {
        answerWith(FakeResponse::json(200, R"({"success": false, "error_type": "auth_failed", "error": "No"})"));
        // The eight bullets are the mask that getConfig() shows in place of a stored value; the
        // client sends them on unchanged as the password.
        const QJsonObject outcome =
            awaitTask(m_client->testAccountConnection(2, "me@x.org", "imap.x.org", 993, QString(8, QChar(0x2022))));
        // A failed login is a normal result that the caller reads from the object, not an
        // exception.
        QCOMPARE(outcome.value("error_type"), QJsonValue("auth_failed"));
        const QJsonObject sent = parseObject(lastRequest().body);
        QCOMPARE(sent, QJsonObject({{"address", "me@x.org"},
                                    {"password", QString(8, QChar(0x2022))},
                                    {"imap_host", "imap.x.org"},
                                    {"imap_port", 993},
                                    {"account_index", 2}}));
        // The numbers have to be bare integers in the text that is sent, which the comparison of
        // parsed values above does not show by itself.
        QVERIFY(lastRequest().body.contains("\"imap_port\":993"));
        QVERIFY(lastRequest().body.contains("\"account_index\":2"));

        // The validation errors of a 422 are handed back as an object, but a 503 is thrown, with
        // the status alone and not the body.
        answerWith(FakeResponse::json(422, R"({"detail": [{"loc": ["body", "imap_port"]}]})"));
        QVERIFY(awaitTask(m_client->testAccountConnection(-1, "", "", 993, "")).contains("detail"));
        answerWith(FakeResponse::json(503, R"({"detail":"x"})"));
        QCOMPARE(failureOf<AppException>(m_client->testAccountConnection(-1, "", "", 993, "")),
                 "Exception: Server error 503");
    }

    void accountTestTimesOut() {
        answerWith(FakeResponse::stalled());
        // The same stall that getApiKeys() reports as an unavailable server is a TimeoutException
        // here, so callers have to handle the two differently.
        QVERIFY(failureOf<TimeoutException>(m_client->testAccountConnection(0, "a", "h", 993, "p"))
                    .startsWith("TimeoutException: "));
    }

    void otherCallsWaitForAStalledBackend() {
        answerWith(FakeResponse::stalled());
        // A QCoro task starts when it is created, so the request is already under way during the
        // wait below although nothing awaits it yet.
        QCoro::Task<QJsonObject> status = m_client->getStatus();
        // Well past both time-outs: still waiting, neither failed nor answered.
        QTest::qWait(900);
        QVERIFY(!status.isReady());
        // One waiting request also shows that the client has not given up and asked again.
        QCOMPARE(m_fake->stalledCount(), 1);
        m_fake->release(FakeResponse::json(200, R"({"late": true})"));
        // The task is moved because it cannot be copied; the late answer arrives as if there had
        // been no delay.
        QCOMPARE(awaitTask(std::move(status)), QJsonObject({{"late", true}}));
    }

    void accountFolders() {
        answerWith(FakeResponse::json(200, R"({"folders": ["INBOX", "Sent Messages"]})"));
        QCOMPARE(awaitTask(m_client->getAccountFolders(1)), QStringList({"INBOX", "Sent Messages"}));
        QCOMPARE(lastRequest().target, "/account/1/folders");
        // A refusal quotes the body as received, with its JSON, after the prefix "Server: ".
        answerWith(FakeResponse::json(502, R"({"detail":"Could not connect: timeout"})"));
        QCOMPARE(failureOf<AppException>(m_client->getAccountFolders(1)),
                 R"(Exception: Server: {"detail":"Could not connect: timeout"})");
        answerWith(FakeResponse::json(200, "{}"));
        QVERIFY(awaitTask(m_client->getAccountFolders(0)).isEmpty());
    }

    void resumes() {
        // The first entry has no label and a Windows path, the second has no status. This covers
        // the default label "Resume", a file name cut at a backslash, and an entry without a
        // status counting as not ready.
        answerWith(FakeResponse::json(200, R"({"resumes": [{"path": "C:\\cv\\a.pdf", "active": true,
            "status": {"status": "ready"}}, {"label": "Old", "path": "/b.pdf"}]})"));
        const QList<ResumeEntry> resumes = awaitTask(m_client->getResumes());
        QCOMPARE(resumes.size(), 2);
        QCOMPARE(resumes[0].label, "Resume");
        QCOMPARE(resumes[0].filename(), "a.pdf");
        QVERIFY(resumes[0].active && resumes[0].isReady());
        QCOMPARE(resumes[1].label, "Old");
        QVERIFY(!resumes[1].isReady());
    }

    void uploadResume() {
        answerWith(FakeResponse::json(200, R"({"ok": true, "path": "/data/cv.pdf", "filename": "cv.pdf"})"));
        // The length is given explicitly because the data contains a zero byte, at which the
        // constructor would otherwise stop. The same bytes must turn up unaltered in the request.
        const QByteArray pdf("%PDF-1.4\n\x00\x01binary", 17);
        QCOMPARE(awaitTask(m_client->uploadResume("cv.pdf", pdf)), "/data/cv.pdf");
        const FakeRequest request = lastRequest();
        QCOMPARE(request.target, "/resume/upload");
        QVERIFY(request.headers.value("content-type").startsWith("multipart/form-data; boundary="));
        QVERIFY(request.body.contains("Content-Disposition: form-data; name=\"file\"; filename=\"cv.pdf\""));
        QVERIFY(request.body.contains("Content-Type: application/octet-stream"));
        QVERIFY(request.body.contains(pdf));

        // When the answer names no path, the file name passed in is returned, with its quotes as
        // they were.
        answerWith(FakeResponse::json(200, R"({"ok": true})"));
        QCOMPARE(awaitTask(m_client->uploadResume("my \"cv\".pdf", pdf)), "my \"cv\".pdf");
        // A quote inside the name would end the quoted filename early, so it is sent as %22.
        QVERIFY(lastRequest().body.contains("filename=\"my %22cv%22.pdf\""));

        // The message gives only the status; the backend's reason is not passed on.
        answerWith(FakeResponse::json(400, R"({"detail":"Only PDF files are accepted."})"));
        QCOMPARE(failureOf<AppException>(m_client->uploadResume("cv.docx", "x")), "Exception: Upload failed: 400");
    }

    void removeResume() {
        answerWith(FakeResponse::json(200, R"({"ok": true})"));
        // Left bare, "&" and "=" would split the path into further query parameters, and "+" is
        // often read as a space, so all three have to be escaped. The slashes are escaped as well.
        awaitTask(m_client->removeResume("/a b/c+d&e=f.pdf"));
        QCOMPARE(lastRequest().method, "DELETE");
        QCOMPARE(lastRequest().target, "/resumes?path=%2Fa%20b%2Fc%2Bd%26e%3Df.pdf");
        answerWith(FakeResponse::json(404, R"({"detail":"Resume not found."})"));
        QCOMPARE(failureOf<AppException>(m_client->removeResume("/x.pdf")),
                 R"(Exception: Server returned 404: {"detail":"Resume not found."})");
    }

    void bodyCharsets_data() {
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("text");
        // Five bytes, the last two forming one "é". Read as UTF-8 they give four characters and
        // read as Latin-1 five, so a wrong choice of charset always shows.
        const QByteArray utf8 = "caf\xc3\xa9";
        QTest::newRow("json without charset is UTF-8")
            << QByteArray("application/json") << utf8 << QString::fromUtf8(utf8);
        QTest::newRow("declared UTF-8") << QByteArray("text/plain; charset=utf-8") << utf8 << QString::fromUtf8(utf8);
        // A charset that is declared wins over the JSON default, even where the bytes are really
        // UTF-8.
        QTest::newRow("declared Latin-1 on JSON")
            << QByteArray("application/json; charset=ISO-8859-1") << utf8 << QString::fromLatin1(utf8);
        // The quotes around the charset are not part of its name. The single byte E9 is "é" in
        // Latin-1.
        QTest::newRow("quoted charset") << QByteArray("text/html; charset=\"latin1\"") << QByteArray("caf\xe9")
                                        << QString::fromUtf8(utf8);
        QTest::newRow("no charset, not JSON: Latin-1") << QByteArray("text/html") << utf8 << QString::fromLatin1(utf8);
        QTest::newRow("no content type: Latin-1") << QByteArray() << utf8 << QString::fromLatin1(utf8);
        QTest::newRow("unknown charset: Latin-1")
            << QByteArray("text/plain; charset=x-nonsense") << utf8 << QString::fromLatin1(utf8);
        // The byte FF never occurs in UTF-8. It becomes one replacement character (U+FFFD), and
        // the text before it survives.
        QTest::newRow("malformed UTF-8 replaced")
            << QByteArray("application/json") << QByteArray("a\xff") << QString::fromUtf8("a\xef\xbf\xbd");
    }

    void bodyCharsets() {
        QFETCH(QByteArray, contentType);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, text);
        QCOMPARE(HttpExchange::decodeBody(bytes, contentType), text);
        // And through a real exchange: a refusal body reaches the message as decoded.
        answerWith(FakeResponse::text(502, contentType, bytes));
        // getAccountFolders() is used because its refusal message quotes the decoded body, which
        // makes the chosen charset visible in the text.
        QCOMPARE(failureOf<AppException>(m_client->getAccountFolders(0)), "Exception: Server: " + text);
    }
};

// The client and the fake server need an event loop but no windows, so a core application without
// a display is enough.
QTEST_GUILESS_MAIN(ApiClientTest)
#include "api_client_test.moc"
