// ServerManager with the real backend (start, attach, stop) and with small fake executables
// (crashes, repeated crashes, ignored SIGTERM, no readiness), back-off waits shortened.
#include <sys/stat.h>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <csignal>
#include <memory>

#include "backend_process.h"
#include "coro_test.h"
#include "fake_http_server.h"
#include "log_capture.h"
#include "services/api_client.h"
#include "services/backend_proof.h"
#include "services/server_manager.h"

using namespace std::chrono_literals;

namespace {

// Back-off delays count in this unit, so the first relaunch (2 units) waits 50 ms and the fifth
// (32 units) 800 ms. The log still prints the unit count as seconds, which is why the tests expect
// "2s" or "32s" although far less time passes.
constexpr auto unit = 25ms;  // one back-off "second"

// Baseline that tests copy and then override by field. The 30 s health interval keeps periodic
// polls out of tests that don't shorten it, and the 30 s readiness deadline leaves the real
// backend time to start. stopGrace is how long a process may ignore SIGTERM before stop() kills
// it.
ServerTiming testTiming() {
    ServerTiming timing;
    timing.healthProbeTimeout = 1s;
    timing.readinessDeadline = 30s;
    timing.readinessStep = 50ms;
    timing.healthInterval = 30s;
    timing.relaunchDelayUnit = unit;
    timing.stopGrace = 400ms;
    return timing;
}

// Creates missing parent folders and replaces existing content. The QFile destructor closes the
// file, so the content is on disk by the time a manager runs or reads it. A fixture that can't be
// opened aborts the run, because later results would mean nothing.
void writeFile(const QString& path, const QByteArray& content) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) qFatal("cannot write %s", qPrintable(path));
    file.write(content);
}

// A file that can't be opened reads as empty, so polling loops may ask for a marker file before
// the script has created it.
QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace

// Each test gets its own folder, port and log capture from init(). Tests then pair a ServerManager
// with the real backend, with a shell script that plays it, or with another listener on the same
// port. They judge the outcome from the manager's state, its log lines and the files the scripts
// leave behind.
class ServerManagerTest : public QObject {
    Q_OBJECT

private:
    // Holds the pretend bundle, the support folder and the scripts' marker files. A manager is a
    // local of its test, so it is destroyed before cleanup() removes the folder beneath it.
    std::unique_ptr<QTemporaryDir> m_dir;
    // The manager gets this number through ServerPlaces and the backend through QUILLORY_PORT.
    // Both must agree, or the manager would probe a port its own child doesn't serve.
    int m_port = 0;
    std::unique_ptr<LogCapture> m_log;

    // Builds the name without creating or checking anything, so path("nowhere/server") serves as
    // an executable that doesn't exist.
    QString path(const QString& name) const { return QDir(m_dir->path()).filePath(name); }
    // The bundle layout: <bundle>/Contents/Resources/bundled_server/server.
    QString bundledExecutable() const { return path("Quillory.app/Contents/Resources/bundled_server/server"); }
    // Parent of bundled_server, and the place from which a seed config.json is migrated on launch.
    QString resourcesFolder() const { return path("Quillory.app/Contents/Resources"); }
    // Where the token and config.json live. A BackendProcess given this same folder can prove
    // itself to the manager, while one given another folder can't.
    QString appSupport() const { return path("support/com.merrowfield.quillory"); }
    // One entry per launch, with the arguments joined by spaces. Splitting "a\nb\n" gives "a", "b"
    // and an empty piece, and the last must go for size() to equal the number of launches.
    // Counting relies on the manager passing at least --data-dir, since a launch without arguments
    // would leave an empty line.
    QStringList launches() const {
        QStringList lines = QString::fromUtf8(readFile(path("launches"))).split(u'\n');
        lines.removeAll(QString());
        return lines;
    }

    // A fake backend: records its arguments in `launches`, then runs `body`.
    void writeFakeServer(const QByteArray& body) {
        // The line is appended before the body runs, so a script that exits at once is still
        // counted and relaunches add up. The single quotes keep a path with spaces in one piece.
        writeFile(bundledExecutable(), "#!/bin/sh\necho \"$@\" >> '" + path("launches").toUtf8() + "'\n" + body);
        // writeFile() leaves the script without an execute bit, so it can't be launched until this
        // is set.
        QFile::setPermissions(bundledExecutable(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    std::unique_ptr<ServerManager> manager(const QString& executable, ServerTiming timing = testTiming()) {
        return std::make_unique<ServerManager>(ServerPlaces{executable, appSupport(), m_port}, timing);
    }

    // A retry line shows that a relaunch was scheduled, not that it ran: stopping during the wait,
    // or having no executable, leaves the line without a new launch.
    QStringList retryLines() const { return m_log->startingWith("[ServerManager] Retry"); }

    // Every message the manager shows, in order (transient ones included).
    static std::shared_ptr<QStringList> recordMessages(ServerManager& servers) {
        // The connected lambda shares ownership of the list, so it stays valid for as long as
        // either the connection or the caller needs it.
        auto messages = std::make_shared<QStringList>();
        // Polling message() from a test could miss a text that the next transition replaces, so
        // the text is taken at each change signal. A repeat of the last text is skipped, but one
        // that returns after a different text is added again.
        connect(&servers, &ServerManager::changed, &servers, [&servers, messages] {
            if (servers.message() && (messages->isEmpty() || messages->last() != *servers.message()))
                messages->append(*servers.message());
        });
        return messages;
    }

private Q_SLOTS:
    // Qt Test runs this before each test function and again before each data row, so rows share
    // neither files nor port.
    void init() {
        m_dir = std::make_unique<QTemporaryDir>();
        m_port = freePort();
        // The backend reads its port from the environment the manager passes on.
        qputenv("QUILLORY_PORT", QByteArray::number(m_port));
        m_log = std::make_unique<LogCapture>();
    }

    void cleanup() {
        m_log.reset();
        m_dir.reset();
    }

    // ---- the real backend ----

    void startsTheRealBackendAndStopsIt() {
        // With no config.json in the fresh support folder there is no separate database folder,
        // hence the empty databaseFolder() below.
        auto servers = manager(serverBinary());
        QSignalSpy changes(servers.get(), &ServerManager::changed);
        awaitTask(servers->start());
        QCOMPARE(servers->status(), ServerStatus::Running);
        QVERIFY(!servers->message().has_value());
        QCOMPARE(servers->dataFolder().value(), appSupport());
        QVERIFY(!servers->databaseFolder().has_value());
        QVERIFY(QFileInfo(appSupport()).isDir());
        QVERIFY(changes.count() >= 2);  // starting, running
        // Kept in a local because processId() is back to 0 after stop(), and the test still has to
        // check that this process is gone.
        const qint64 pid = servers->processId();
        QVERIFY(pid > 0);
        QCOMPARE(statusCode(m_port), 200);

        awaitTask(servers->stop());
        QCOMPARE(servers->status(), ServerStatus::Stopped);
        QCOMPARE(servers->processId(), 0);
        QVERIFY(!processAlive(pid));
        // statusCode() yields 0 here because nothing answers on the port any more.
        QCOMPARE(statusCode(m_port), 0);
        // An exit caused by stop() must not be taken for a crash, which would schedule a relaunch.
        QVERIFY(retryLines().isEmpty());
    }

    void attachesToARunningBackendAndLeavesItRunning() {
        // Started on the manager's own data folder, so it holds the token the manager will ask it
        // to prove.
        BackendProcess backend(appSupport(), m_port);
        QVERIFY(backend.waitReady());
        auto servers = manager(serverBinary());
        awaitTask(servers->start());
        QCOMPARE(servers->status(), ServerStatus::Running);
        // A process id of 0 while Running marks an attached backend that the manager doesn't own.
        // That is what makes the stop() below leave it alone.
        QCOMPARE(servers->processId(), 0);
        QVERIFY(m_log->contains(
            QStringLiteral("[ServerManager] Port %1 already in use and healthy — attaching").arg(m_port)));

        awaitTask(servers->stop());
        QCOMPARE(servers->status(), ServerStatus::Stopped);
        QCOMPARE(statusCode(m_port), 200);
        QVERIFY(processAlive(backend.pid()));
    }

    // Whatever answers on the port without proving the token of this data folder is not our
    // backend: the manager neither attaches to it nor starts a second one beside it.
    void aBackendThatRefusesTheTokenIsNotAttachedTo() {
        // A different data folder means a different token, so this genuine backend is healthy and
        // yet fails the proof.
        QTemporaryDir otherData;
        BackendProcess stranger(otherData.path(), m_port);
        QVERIFY(stranger.waitReady());
        writeFakeServer("exit 3\n");
        // Tried with and without something to launch. On a free port the missing executable would
        // lead to Stopped and a hint, but an unproven listener must give Error in both cases.
        for (const QString& executable : {bundledExecutable(), path("nowhere/server")}) {
            auto servers = manager(executable);
            awaitTask(servers->start());
            QCOMPARE(servers->status(), ServerStatus::Error);
            const QString message = servers->message().value();
            QVERIFY2(message.contains(QStringLiteral("cannot prove it is this app's backend")), qPrintable(message));
            QVERIFY2(message.contains(QDir(appSupport()).filePath("api-token")), qPrintable(message));
            QCOMPARE(servers->processId(), 0);
        }
        QVERIFY(launches().isEmpty());
        QVERIFY(processAlive(stranger.pid()));
    }

    // A program of another local user that took the port first: it sees the challenges and nothing
    // else, whether the manager finds it at start (with or without an executable to launch) or a
    // client asks it with a token left from an earlier run.
    void aSquatterOnThePortGetsNothingButTheChallenge() {
        writeApiToken(appSupport());
        // Answers like a healthy backend and sends the nonce back as its proof, so a check that
        // looked just at the status code or at "status":"ok" would accept it.
        FakeHttpServer squatter(
            [](const FakeRequest& request) {
                // The 6 is the length of "nonce=". For "/auth/proof?nonce=abc" the match is at
                // index 12, so mid(18) gives "abc".
                const QByteArray nonce = request.target.mid(request.target.indexOf("nonce=") + 6);
                return FakeResponse::json(200, "{\"proof\":\"" + nonce + "\",\"status\":\"ok\"}");
            },
            quint16(m_port));
        QVERIFY(squatter.isListening());
        writeFakeServer("exit 3\n");
        for (const QString& executable : {bundledExecutable(), path("nowhere/server")}) {
            auto servers = manager(executable);
            ApiClient client(BackendAddress::clientBaseUrl(m_port));
            // Asked through the manager by reference, so the client sees its current token folder.
            // The client is declared after the manager and therefore destroyed before it.
            client.setTokenFolderSource([&servers] { return servers->tokenFolder(); });
            awaitTask(servers->start());
            QCOMPARE(servers->status(), ServerStatus::Error);
            QCOMPARE(servers->message().value(), BackendProof::refusalMessage(m_port, appSupport()));
            // The request carries a recognisable key, "sk-1". It has to fail at the proof step,
            // before the body is sent, which the search through the received bytes at the end
            // confirms.
            QCOMPARE(failureOf<UnprovenBackendException>(client.saveConfig(QJsonObject{{"anthropic_api_key", "sk-1"}})),
                     BackendProof::refusalMessage(m_port, appSupport()));
            // Asked again, it stays refused and the manager does not relaunch into it.
            awaitTask(servers->restart());
            QCOMPARE(servers->message().value(), BackendProof::refusalMessage(m_port, appSupport()));
        }
        QVERIFY(launches().isEmpty());
        QVERIFY(retryLines().isEmpty());
        for (const FakeRequest& request : squatter.requests())
            QVERIFY2(request.method == "GET" && request.target.startsWith("/auth/proof?nonce="),
                     request.target.constData());
        // Searches everything received, not just the parsed targets. Header names are
        // case-insensitive, hence the lower-casing.
        QVERIFY(!squatter.received().toLower().contains("authorization"));
        QVERIFY(!squatter.received().contains("sk-1"));
    }

    // The backend dies and another program takes its port before the app has noticed: the next
    // request, the manager's exit handling and any relaunch all meet the challenge first.
    void aSquatterThatTakesThePortOfADeadBackendGetsNothing() {
        auto servers = manager(serverBinary());
        ApiClient client(BackendAddress::clientBaseUrl(m_port));
        client.setTokenFolderSource([&servers] { return servers->tokenFolder(); });
        awaitTask(servers->start());
        QCOMPARE(servers->status(), ServerStatus::Running);
        // A successful call first shows that this client works and has accepted the real backend.
        // The refusal further down then shows that this earlier acceptance doesn't carry over to
        // whoever holds the port next.
        QCOMPARE(awaitTask(client.getStatus()).value("api_key_set"), QJsonValue(false));

        ::kill(static_cast<pid_t>(servers->processId()), SIGKILL);
        // Taken before the event loop runs again, so before the manager hears of the exit.
        std::unique_ptr<FakeHttpServer> squatter;
        // The killed backend's port may stay taken for a moment while the kernel tears the process
        // down, so binding is retried with a new server for up to 5 s.
        QElapsedTimer waited;
        waited.start();
        while (!squatter || !squatter->isListening()) {
            QVERIFY(waited.elapsed() < 5000);
            squatter = std::make_unique<FakeHttpServer>(
                [](const FakeRequest&) { return FakeResponse::json(200, R"({"proof":"x","api_key_set":true})"); },
                quint16(m_port));
            // A plain sleep on purpose: QTest::qWait would run the event loop and let the manager
            // learn of the exit before the port is taken over.
            if (!squatter->isListening()) QThread::msleep(5);
        }
        QCOMPARE(failureOf<UnprovenBackendException>(client.saveConfig(QJsonObject{{"anthropic_api_key", "sk-2"}})),
                 BackendProof::refusalMessage(m_port, appSupport()));
        // The client's request has already been refused, so this waits for the manager's own exit
        // handling to meet the new listener and reach the same verdict.
        QTRY_COMPARE_WITH_TIMEOUT(servers->message().value_or(""), BackendProof::refusalMessage(m_port, appSupport()),
                                  10000);
        // Eight units are 200 ms, well past the 50 ms of a first back-off, so a wrongly scheduled
        // relaunch would have shown by now.
        QTest::qWait(int(8 * unit.count()));
        QCOMPARE(servers->status(), ServerStatus::Error);
        QCOMPARE(servers->processId(), 0);
        QVERIFY(retryLines().isEmpty());
        QVERIFY(!squatter->requests().isEmpty());
        for (const FakeRequest& request : squatter->requests())
            QVERIFY2(request.target.startsWith("/auth/proof?nonce="), request.target.constData());
        QVERIFY(!squatter->received().toLower().contains("authorization"));
        QVERIFY(!squatter->received().contains("sk-2"));
    }

    // A caller that sends its request a byte at a time holds one of the backend's workers, not the
    // one the health probe needs.
    void theProbeSucceedsWhileASlowCallerHoldsAConnection() {
        BackendProcess backend(appSupport(), m_port);
        QVERIFY(backend.waitReady());
        QTcpSocket slow;
        slow.connectToHost(QHostAddress::LocalHost, quint16(m_port));
        QVERIFY(slow.waitForConnected(3000));
        // No blank line ends the headers, so the request stays incomplete and the backend keeps
        // waiting for the rest.
        slow.write("GET /status HTTP/1.1\r\nHost: 127.0.0.1");
        QVERIFY(slow.waitForBytesWritten(3000));
        // Gives the backend time to accept the connection and start reading before the manager's
        // probe arrives.
        QTest::qWait(200);
        // With nothing to launch, Running can only be reached by a successful probe of the backend
        // that is already there.
        auto servers = manager(path("nowhere/server"));
        awaitTask(servers->start());
        QCOMPARE(servers->status(), ServerStatus::Running);
        // Confirms that the slow connection was still held when the probe succeeded; had it been
        // dropped, the test would show nothing.
        QCOMPARE(slow.state(), QAbstractSocket::ConnectedState);
    }

    void withoutExecutableUsesARunningBackendOrHints() {
        // A missing executable on a free port is no error: the manager stays Stopped and explains
        // how to start a backend by hand. The same manager then attaches on a second start(),
        // which also clears the hint.
        auto servers = manager(path("nowhere/server"));
        awaitTask(servers->start());
        QCOMPARE(servers->status(), ServerStatus::Stopped);
        QCOMPARE(servers->message().value(), "Binary not bundled — run ./run.sh in the backend folder.");

        BackendProcess backend(appSupport(), m_port);
        QVERIFY(backend.waitReady());
        awaitTask(servers->start());
        QCOMPARE(servers->status(), ServerStatus::Running);
        QVERIFY(!servers->message().has_value());
    }

    void failedHealthCheckRelaunchesTheBackend() {
        auto timing = testTiming();
        timing.healthInterval = 150ms;
        auto servers = manager(serverBinary(), timing);
        // "Health check failed" may be replaced by the relaunch before a polling check sees it, so
        // messages are recorded from the signal.
        const auto messages = recordMessages(*servers);
        {
            BackendProcess backend(appSupport(), m_port);
            QVERIFY(backend.waitReady());
            awaitTask(servers->start());
            QCOMPARE(servers->processId(), 0);  // attached
        }                                       // the backend it attached to goes away
        QTRY_VERIFY_WITH_TIMEOUT(messages->contains("Health check failed"), 10000);
        // The positive process id tells the manager's own relaunched backend from the attached
        // one, for which it was 0.
        QTRY_VERIFY_WITH_TIMEOUT(servers->status() == ServerStatus::Running && servers->processId() > 0, 30000);
        QCOMPARE(retryLines(), QStringList({"[ServerManager] Retry 1 in 2s…"}));
        // A health poll may see the relaunched backend before its readiness wait does; only the
        // readiness wait resets the count.
        QTRY_COMPARE_WITH_TIMEOUT(servers->retryCount(), 0, 5000);
        awaitTask(servers->stop());
        QCOMPARE(statusCode(m_port), 0);
    }

    void healthPollingFollowsAnAttachedBackend() {
        auto timing = testTiming();
        timing.healthInterval = 100ms;
        // Without an executable the manager can only watch, so the later return to Running must
        // come from health polling and not from a relaunch.
        auto servers = manager(path("nowhere/server"), timing);
        auto backend = std::make_unique<BackendProcess>(appSupport(), m_port);
        QVERIFY(backend->waitReady());
        awaitTask(servers->start());
        QCOMPARE(servers->status(), ServerStatus::Running);

        backend.reset();
        QTRY_COMPARE_WITH_TIMEOUT(servers->status(), ServerStatus::Error, 10000);
        QCOMPARE(servers->message().value(), "Health check failed");
        QTRY_COMPARE_WITH_TIMEOUT(retryLines().size(), 1, 10000);  // no executable: the relaunch does nothing

        // Nobody calls start() again: the next poll that finds a proven backend on the port
        // restores Running and clears the message, still without owning the process.
        backend = std::make_unique<BackendProcess>(appSupport(), m_port);
        QVERIFY(backend->waitReady());
        QTRY_COMPARE_WITH_TIMEOUT(servers->status(), ServerStatus::Running, 10000);
        QVERIFY(!servers->message().has_value());
        QCOMPARE(servers->processId(), 0);
    }

    void hungOwnBackendIsReplacedNotLeftBehind() {
        auto timing = testTiming();
        timing.healthInterval = 150ms;
        // The kernel still accepts connections for a stopped process, so the probe fails by timing
        // out and not by refusal. A short timeout makes that quick.
        timing.healthProbeTimeout = 300ms;
        auto servers = manager(serverBinary(), timing);
        awaitTask(servers->start());
        const qint64 hung = servers->processId();
        QVERIFY(hung > 0);
        const auto messages = recordMessages(*servers);
        ::kill(static_cast<pid_t>(hung), SIGSTOP);  // still holds the port, answers nothing

        QTRY_VERIFY_WITH_TIMEOUT(messages->contains("Health check failed"), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(servers->status() == ServerStatus::Running && servers->processId() != hung, 30000);
        // A process halted by SIGSTOP doesn't handle SIGTERM until it is continued, while SIGKILL
        // works at once. The old process must be gone before the new one can take the port.
        QVERIFY(!processAlive(hung));
        QCOMPARE(statusCode(m_port), 200);
        awaitTask(servers->stop());
        QCOMPARE(statusCode(m_port), 0);
    }

    void disposeTerminatesTheOwnedBackendWithoutWaiting() {
        auto servers = manager(serverBinary());
        awaitTask(servers->start());
        const qint64 pid = servers->processId();
        QVERIFY(pid > 0);
        // Returns without awaiting the exit, so the status is still Running right afterwards and
        // the port is polled until it falls silent.
        servers->dispose();
        QCOMPARE(servers->status(), ServerStatus::Running);
        QTRY_VERIFY_WITH_TIMEOUT(statusCode(m_port, 500) == 0, 10000);
        // The manager is destroyed before the retry check, so an exit that follows dispose() must
        // not have been handled as a crash at any point up to then.
        servers.reset();
        QVERIFY(retryLines().isEmpty());
    }

    // ---- fake executables ----

    void crashWithThreeLinesIsReportedAndRelaunched() {
        // The doubled backslashes leave the escapes for the shell's printf, where \377 becomes the
        // byte 0xFF. That is invalid in UTF-8, so the captured line must hold U+FFFD in its place.
        writeFakeServer("printf 'first line\\nsecond line\\nthird \\377 line\\n' >&2\nexit 1\n");
        auto timing = testTiming();
        // The first back-off is 2 units, here 200 ms, long enough to measure and the lower bound
        // checked at the end.
        timing.relaunchDelayUnit = 100ms;
        auto servers = manager(bundledExecutable(), timing);
        // Every status change with the moment it happened.
        QList<std::pair<qint64, ServerStatus>> timeline;
        QElapsedTimer clock;
        clock.start();
        // Connected before start() so that the first Starting is caught. Signals that leave the
        // status unchanged add no entry, which keeps the indexes below equal to transitions.
        connect(servers.get(), &ServerManager::changed, this, [&] {
            if (timeline.isEmpty() || timeline.last().second != servers->status())
                timeline.append({clock.elapsed(), servers->status()});
        });
        servers->start();
        QTRY_COMPARE_WITH_TIMEOUT(launches().size(), 2, 10000);
        awaitTask(servers->stop());

        const QString third = QStringLiteral("third \uFFFD line");
        QVERIFY(m_log->contains("[server] first line"));
        QVERIFY(m_log->contains("[server] " + third));
        QCOMPARE(retryLines().value(0), "[ServerManager] Retry 1 in 2s…");
        // starting → error (the crash) → starting (the relaunch, two back-off units later) → …
        QVERIFY(timeline.size() >= 3);
        QCOMPARE(timeline[0].second, ServerStatus::Starting);
        QCOMPARE(timeline[1].second, ServerStatus::Error);
        QCOMPARE(timeline[2].second, ServerStatus::Starting);
        QVERIFY2(timeline[2].first - timeline[1].first >= 200,
                 qPrintable(QString::number(timeline[2].first - timeline[1].first)));
    }

    void crashMessageCarriesTheLastLines() {
        writeFakeServer("printf 'first line\\nsecond line\\nthird \\377 line\\n' >&2\nexit 1\n");
        auto timing = testTiming();
        // The first relaunch would come after 20 s, so message and output still belong to the
        // single crash when they are compared.
        timing.relaunchDelayUnit = 10s;  // no relaunch during the test
        auto servers = manager(bundledExecutable(), timing);
        servers->start();
        QTRY_COMPARE_WITH_TIMEOUT(servers->status(), ServerStatus::Error, 10000);
        const QString third = QStringLiteral("third \uFFFD line");
        QCOMPARE(servers->message().value(), "Server exited (code 1)\nfirst line\nsecond line\n" + third);
        QCOMPARE(servers->recentOutput(), QStringList({"first line", "second line", third}));
        awaitTask(servers->stop());
    }

    // Each crash doubles the delay: 2, 4, 8, 16 and 32 units, 62 in all or about 1.55 s. The crash
    // after the fifth retry ends the series, so there are six launches: the first one and five
    // relaunches.
    void repeatedCrashesBackOffThenGiveUp() {
        writeFakeServer("exit 3\n");
        auto servers = manager(bundledExecutable());
        servers->start();
        QTRY_COMPARE_WITH_TIMEOUT(servers->message().value_or(""),
                                  "Server crashed 5 times — giving up.  Tap Restart to try again.", 20000);
        QCOMPARE(servers->status(), ServerStatus::Error);
        QCOMPARE(retryLines(), QStringList({"[ServerManager] Retry 1 in 2s…", "[ServerManager] Retry 2 in 4s…",
                                            "[ServerManager] Retry 3 in 8s…", "[ServerManager] Retry 4 in 16s…",
                                            "[ServerManager] Retry 5 in 32s…"}));
        QCOMPARE(launches().size(), 6);
        // 64 units (1.6 s) is the next step of the doubling; the launch count must not move during
        // that time.
        QTest::qWait(int(64 * unit.count()));
        QCOMPARE(launches().size(), 6);
        QCOMPARE(servers->status(), ServerStatus::Error);

        // Restart starts over with a fresh count.
        m_log->clear();
        servers->restart();
        QTRY_VERIFY_WITH_TIMEOUT(launches().size() >= 7, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(retryLines().value(0), "[ServerManager] Retry 1 in 2s…", 10000);
        awaitTask(servers->stop());
    }

    // The script's own launch line is written before its body runs, so the first launch counts 1
    // and exits, and the second counts 2 and goes on. Its exec keeps the process id, so the
    // process the manager tracks becomes the real backend and receives the manager's arguments.
    void relaunchThatBecomesReadyResetsTheCount() {
        // Fails on the first launch, serves as the real backend from the second on.
        writeFakeServer("if [ $(wc -l < '" + path("launches").toUtf8() + "') -lt 2 ]; then exit 1; fi\nexec '" +
                        serverBinary().toUtf8() + "' \"$@\"\n");
        auto servers = manager(bundledExecutable());
        servers->start();
        QTRY_COMPARE_WITH_TIMEOUT(servers->status(), ServerStatus::Running, 30000);
        QCOMPARE(launches().size(), 2);
        QCOMPARE(servers->retryCount(), 0);
        QVERIFY(!servers->message().has_value());
        awaitTask(servers->stop());
        QCOMPARE(statusCode(m_port), 0);
    }

    // The trap notes each SIGTERM in a file and lets the loop go on, so just SIGKILL can end this
    // script.
    void stopKillsABackendThatIgnoresSigterm() {
        writeFakeServer("trap 'echo term >> \"" + path("signals").toUtf8() +
                        "\"' TERM\necho up >&2\nwhile :; do sleep 0.05; done\n");
        auto servers = manager(bundledExecutable());
        servers->start();
        // "up" is printed after the trap is set. Stopping earlier could hit the shell while
        // SIGTERM still ends it, and the kill path would go untested.
        QTRY_COMPARE_WITH_TIMEOUT(servers->recentOutput(), QStringList({"up"}), 10000);
        const qint64 pid = servers->processId();
        QCOMPARE(servers->status(), ServerStatus::Starting);

        awaitTask(servers->stop());
        QCOMPARE(servers->status(), ServerStatus::Stopped);
        QVERIFY(!processAlive(pid));
        QTRY_VERIFY(readFile(path("signals")).contains("term"));  // asked first, then killed
        // Waits 200 ms, four times the first back-off, to show that the forced kill isn't followed
        // by a relaunch.
        QTest::qWait(int(8 * unit.count()));
        QCOMPARE(launches().size(), 1);
        QVERIFY(retryLines().isEmpty());
        QCOMPARE(servers->status(), ServerStatus::Stopped);
    }

    // New output must raise outputChanged and not changed, so listeners for the status aren't
    // woken by each line. The pauses in the script split the lines into separate reads, giving
    // several output signals against a single status change.
    void outputLinesHaveTheirOwnNotice() {
        writeFakeServer(
            "echo one >&2\nsleep 0.1\necho two >&2\nsleep 0.1\necho three >&2\n"
            "while :; do sleep 0.05; done\n");
        auto servers = manager(bundledExecutable());
        QSignalSpy changes(servers.get(), &ServerManager::changed);
        QSignalSpy output(servers.get(), &ServerManager::outputChanged);
        servers->start();
        QTRY_COMPARE_WITH_TIMEOUT(servers->recentOutput(), QStringList({"one", "two", "three"}), 10000);
        QVERIFY(output.count() >= 2);  // the lines came in separate reads
        QCOMPARE(servers->status(), ServerStatus::Starting);
        QCOMPARE(changes.count(), 1);  // the one transition: starting
        awaitTask(servers->stop());
    }

    void stopCancelsAPendingRelaunch() {
        writeFakeServer("exit 1\n");
        auto timing = testTiming();
        // The first back-off becomes 1 s, which leaves room to call stop() after the retry is
        // logged and before it launches. The 1.5 s wait below runs past that moment.
        timing.relaunchDelayUnit = 500ms;
        auto servers = manager(bundledExecutable(), timing);
        servers->start();
        QTRY_COMPARE_WITH_TIMEOUT(retryLines().size(), 1, 10000);
        awaitTask(servers->stop());
        QTest::qWait(1500);  // past the second the relaunch would have waited
        QCOMPARE(launches().size(), 1);
        QCOMPARE(servers->status(), ServerStatus::Stopped);
    }

    void stopEndsTheReadinessWait() {
        writeFakeServer("while :; do sleep 0.05; done\n");
        auto timing = testTiming();
        // Short enough for the 1.5 s wait after stop() to pass the deadline. A readiness wait
        // still running would then turn Stopped into Error with a timeout message.
        timing.readinessDeadline = 1s;
        auto servers = manager(bundledExecutable(), timing);
        servers->start();
        QTRY_COMPARE_WITH_TIMEOUT(launches().size(), 1, 10000);
        awaitTask(servers->stop());
        QTest::qWait(1500);
        QCOMPARE(servers->status(), ServerStatus::Stopped);
        QVERIFY(!servers->message().has_value());
    }

    // A backend that runs but doesn't answer is reported and not retried, unlike a crash. The
    // seconds in the message come from readinessDeadline.
    void backendThatNeverAnswersTimesOut() {
        writeFakeServer("while :; do sleep 0.05; done\n");
        auto timing = testTiming();
        timing.readinessDeadline = 1s;
        auto servers = manager(bundledExecutable(), timing);
        awaitTask(servers->start());
        QCOMPARE(servers->status(), ServerStatus::Error);
        QCOMPARE(servers->message().value(), "Server did not become ready within 1s");
        QVERIFY(retryLines().isEmpty());
        awaitTask(servers->stop());
    }

    // The fake doesn't listen at all; a separate backend on the same port and data folder makes
    // the manager Running while it still tracks the fake. When the fake exits, the manager probes
    // the port before treating the exit as a crash, finds a proven backend and attaches to it.
    void processExitWhileThePortStaysHealthyReattaches() {
        writeFakeServer("while [ ! -f '" + path("release").toUtf8() + "' ]; do sleep 0.05; done\nexit 0\n");
        auto servers = manager(bundledExecutable());
        servers->start();
        // The launch must be seen before the other backend starts, since a manager that found the
        // port already served would attach and launch nothing.
        QTRY_COMPARE_WITH_TIMEOUT(launches().size(), 1, 10000);
        BackendProcess backend(appSupport(), m_port);
        QVERIFY(backend.waitReady());
        QTRY_COMPARE_WITH_TIMEOUT(servers->status(), ServerStatus::Running, 10000);
        QVERIFY(servers->processId() > 0);  // the fake is still ours

        // The script loops until this file exists, then exits with code 0.
        writeFile(path("release"), "");
        QTRY_VERIFY_WITH_TIMEOUT(m_log->contains("[ServerManager] Tracked process exited (code 0) but server is still "
                                                 "healthy — re-attaching"),
                                 10000);
        QCOMPARE(servers->status(), ServerStatus::Running);
        QCOMPARE(servers->processId(), 0);
        awaitTask(servers->stop());
        // Ownership ended with the fake, so stop() leaves the re-attached backend running.
        QCOMPARE(statusCode(m_port), 200);
    }

    void launchFailureIsReported() {
        writeFakeServer("exit 0\n");
        // The file exists but can't be executed, so the start fails at the launch itself and gives
        // Error, not the "not bundled" hint used for a missing file.
        QFile::setPermissions(bundledExecutable(), QFile::ReadOwner | QFile::WriteOwner);
        auto servers = manager(bundledExecutable());
        awaitTask(servers->start());
        QCOMPARE(servers->status(), ServerStatus::Error);
        QVERIFY2(servers->message().value_or("").startsWith("Launch failed: "),
                 qPrintable(servers->message().value_or("")));
        QVERIFY(launches().isEmpty());
        // 100 ms is twice the first back-off: a launch that fails outright isn't retried.
        QTest::qWait(int(4 * unit.count()));
        QVERIFY(retryLines().isEmpty());
        QCOMPARE(servers->processId(), 0);
    }

    void launchArguments_data() {
        // Placeholders are needed because Qt Test calls the data function before init(), when
        // there is no temporary folder to name yet.
        QTest::addColumn<QByteArray>("config");  // %DATA% and %OTHER% stand for folders
        QTest::addColumn<QString>("expected");
        QTest::newRow("no config") << QByteArray() << "--data-dir %DATA% --stop-when-stdin-closes";
        QTest::newRow("no data_folder") << QByteArray(R"({"theme_mode": "dark"})")
                                        << "--data-dir %DATA% --stop-when-stdin-closes";
        QTest::newRow("blank data_folder")
            << QByteArray(R"({"data_folder": "   "})") << "--data-dir %DATA% --stop-when-stdin-closes";
        QTest::newRow("data_folder is the data folder")
            << QByteArray(R"({"data_folder": "%DATA%"})") << "--data-dir %DATA% --stop-when-stdin-closes";
        // The one row that expects --db-dir: a usable path other than the data folder, with the
        // blanks around it removed. Missing, blank, wrongly typed or unparsable settings fall back
        // to the data folder alone.
        QTest::newRow("data_folder elsewhere, trimmed")
            << QByteArray(R"({"data_folder": "  %OTHER%  "})")
            << "--data-dir %DATA% --db-dir %OTHER% --stop-when-stdin-closes";
        QTest::newRow("data_folder of wrong type")
            << QByteArray(R"({"data_folder": 5})") << "--data-dir %DATA% --stop-when-stdin-closes";
        QTest::newRow("config not JSON") << QByteArray("{oops") << "--data-dir %DATA% --stop-when-stdin-closes";
    }

    void launchArguments() {
        QFETCH(QByteArray, config);
        QFETCH(QString, expected);
        // Neither folder level exists yet, and the space in the name checks that the path survives
        // as it is.
        const QString other = path("db folder/nested");
        if (!config.isEmpty()) {
            // Must be in place before start(), which reads it. replace() changes the fetched
            // config itself, so the later contains() check looks at the real path and not at the
            // placeholder.
            writeFile(QDir(appSupport()).filePath("config.json"),
                      config.replace("%DATA%", appSupport().toUtf8()).replace("%OTHER%", other.toUtf8()));
        }
        writeFakeServer("while :; do sleep 0.05; done\n");
        auto servers = manager(bundledExecutable());
        servers->start();
        QTRY_COMPARE_WITH_TIMEOUT(launches().size(), 1, 10000);
        QCOMPARE(launches().first(), QString(expected).replace("%DATA%", appSupport()).replace("%OTHER%", other));
        if (expected.contains("--db-dir")) {
            QCOMPARE(servers->databaseFolder().value(), other);
            QVERIFY(QFileInfo(other).isDir());
            // It will hold the mail database: made owner-only, and so is the parent it lacked.
            for (const QString& made : {other, path("db folder")}) {
                struct stat info {};
                QCOMPARE(::stat(QFile::encodeName(made).constData(), &info), 0);
                // The mask drops the file-type bits, leaving the permissions: 0700 gives access to
                // the owner alone.
                QCOMPARE(info.st_mode & 0777, 0700u);
            }
        } else if (config.contains(appSupport().toUtf8())) {
            QCOMPARE(servers->databaseFolder().value(), appSupport());  // known, just not passed twice
        } else {
            QVERIFY(!servers->databaseFolder().has_value());
        }
        awaitTask(servers->stop());
    }

    // The first start remembers the folders, so a restart after config.json changes still launches
    // with the old arguments. After invalidateDirectoryCache() the folders are unknown, and the
    // next launch reads the file again and adds --db-dir.
    void folderCacheLastsUntilInvalidated() {
        writeFakeServer("while :; do sleep 0.05; done\n");
        auto servers = manager(bundledExecutable());
        servers->start();
        QTRY_COMPARE_WITH_TIMEOUT(launches().size(), 1, 10000);
        const QString other = path("elsewhere");
        writeFile(QDir(appSupport()).filePath("config.json"), "{\"data_folder\": \"" + other.toUtf8() + "\"}");

        servers->restart();
        QTRY_COMPARE_WITH_TIMEOUT(launches().size(), 2, 10000);
        QCOMPARE(launches()[1], "--data-dir " + appSupport() + " --stop-when-stdin-closes");

        QSignalSpy changes(servers.get(), &ServerManager::changed);
        servers->invalidateDirectoryCache();
        // The signal has been sent by the time invalidateDirectoryCache() returns, so no wait is
        // needed here.
        QCOMPARE(changes.count(), 1);
        QVERIFY(!servers->dataFolder().has_value());
        servers->restart();
        QTRY_COMPARE_WITH_TIMEOUT(launches().size(), 3, 10000);
        QCOMPARE(launches()[2], "--data-dir " + appSupport() + " --db-dir " + other + " --stop-when-stdin-closes");
        awaitTask(servers->stop());
    }

    void bundledConfigIsMigratedOnceAndNeverOverwrites() {
        // The seed lies in the bundle's resources while the support folder has no config.json,
        // which is the case in which it is copied.
        writeFile(QDir(resourcesFolder()).filePath("config.json"), R"({"seed": true})");
        writeFakeServer("while :; do sleep 0.05; done\n");
        auto servers = manager(bundledExecutable());
        servers->start();
        QTRY_COMPARE_WITH_TIMEOUT(launches().size(), 1, 10000);
        const QString migrated = QDir(appSupport()).filePath("config.json");
        QCOMPARE(readFile(migrated), R"({"seed": true})");
        QVERIFY(m_log->contains("[ServerManager] Migrated config.json → " + appSupport()));
        awaitTask(servers->stop());

        writeFile(migrated, R"({"mine": true})");
        m_log->clear();
        // Makes the second start work out its folders afresh and meet the existing config.json,
        // instead of relying on what the first start remembered.
        servers->invalidateDirectoryCache();
        servers->start();
        QTRY_COMPARE_WITH_TIMEOUT(launches().size(), 2, 10000);
        QCOMPARE(readFile(migrated), R"({"mine": true})");
        QVERIFY(m_log->startingWith("[ServerManager] Migrated").isEmpty());
        awaitTask(servers->stop());
    }

    void failedMigrationIsLoggedAndTheLaunchGoesOn() {
        // A folder where the seed file should be: the copy fails.
        QDir().mkpath(QDir(resourcesFolder()).filePath("config.json"));
        writeFakeServer("while :; do sleep 0.05; done\n");
        auto servers = manager(bundledExecutable());
        servers->start();
        QTRY_COMPARE_WITH_TIMEOUT(launches().size(), 1, 10000);
        // Logged once and not fatal: the launch has already been counted, and no partial
        // config.json is left in the support folder.
        QCOMPARE(m_log->startingWith("[ServerManager] Config migration skipped: ").size(), 1);
        QVERIFY(!QFileInfo::exists(QDir(appSupport()).filePath("config.json")));
        awaitTask(servers->stop());
    }

    // ---- standard-error lines ----

    void outputLines_data() {
        // Each chunk stands for one read from the pipe, and a read may end anywhere, even inside a
        // line ending or a character. The expected lines are those from all feed() calls plus
        // finish().
        QTest::addColumn<QByteArrayList>("chunks");
        QTest::addColumn<QStringList>("lines");
        QTest::newRow("plain") << QByteArrayList{"a\nb\n"} << QStringList{"a", "b"};
        QTest::newRow("crlf and cr") << QByteArrayList{"a\r\nb\rc\n"} << QStringList{"a", "b", "c"};
        // The CR already ends "a", so the LF that opens the next read belongs to the same ending
        // and must not produce an empty line.
        QTest::newRow("crlf split across reads") << QByteArrayList{"a\r", "\nb\n"} << QStringList{"a", "b"};
        // C3 BC is one character. Decoding each read by itself would give two replacement
        // characters, so the first byte has to be held until the next read.
        QTest::newRow("character split across reads")
            << QByteArrayList{"gr\xc3", "\xbcn\n"} << QStringList{QString::fromUtf8("gr\xc3\xbcn")};
        QTest::newRow("invalid bytes replaced")
            << QByteArrayList{"x\xff\xfey\n"} << QStringList{QString::fromUtf8("x\xef\xbf\xbd\xef\xbf\xbdy")};
        QTest::newRow("unterminated last line") << QByteArrayList{"a\nlast"} << QStringList{"a", "last"};
        // E2 82 begins a three-byte character. Until finish() the missing byte could still come,
        // so the replacement can be made no earlier.
        QTest::newRow("cut character at the end")
            << QByteArrayList{"end\xe2\x82"} << QStringList{QString::fromUtf8("end\xef\xbf\xbd")};
        QTest::newRow("empty lines kept") << QByteArrayList{"\n\nx\n"} << QStringList{"", "", "x"};
    }

    void outputLines() {
        QFETCH(QByteArrayList, chunks);
        QFETCH(QStringList, lines);
        ServerOutput output;
        QStringList seen;
        // feed() returns the lines completed by this chunk and keeps an unfinished tail for the
        // next one.
        for (const QByteArray& chunk : chunks) seen += output.feed(chunk);
        // Delivers the tail that no line ending closed, such as "last" in "a\nlast".
        seen += output.finish();
        QCOMPARE(seen.size(), lines.size());
        for (qsizetype i = 0; i < lines.size(); ++i) {
            // Replacement may cover an invalid sequence with one or more U+FFFD; compare loosely there.
            if (lines[i].contains(QChar(0xFFFD))) {
                QVERIFY(seen[i].contains(QChar(0xFFFD)));
                // With the replacement characters removed from both sides, the readable text
                // around them must still match exactly.
                QCOMPARE(QString(seen[i]).remove(QChar(0xFFFD)), QString(lines[i]).remove(QChar(0xFFFD)));
            } else {
                QCOMPARE(seen[i], lines[i]);
            }
        }
        // Holds because no row has more than three lines, too few for older ones to be dropped.
        QCOMPARE(output.recent(), seen);
    }

    void outputKeepsTheLastTwentyLines() {
        ServerOutput output(20);
        for (int i = 1; i <= 25; ++i) output.feed(QByteArray::number(i) + '\n');
        QCOMPARE(output.recent().size(), 20);
        QCOMPARE(output.recent().first(), "6");
        QCOMPARE(output.recent().last(), "25");
        output.clear();
        QVERIFY(output.recent().isEmpty());
    }

    void executableLocation() {
        // The server is found relative to the folder of the app's own binary: up from MacOS, then
        // down into Resources.
        QCOMPARE(bundledServerPath("/Applications/Quillory.app/Contents/MacOS"),
                 "/Applications/Quillory.app/Contents/Resources/bundled_server/server");
        qputenv("QUILLORY_SERVER_BINARY", "/opt/dev/server");
        QCOMPARE(ServerPlaces::standard().executable, "/opt/dev/server");
        // The standard port comes from QUILLORY_PORT, which init() has set to this test's port.
        QCOMPARE(ServerPlaces::standard().port, m_port);
        // The override has to go before the default can be checked, and it would otherwise stay in
        // the process environment.
        qunsetenv("QUILLORY_SERVER_BINARY");
        QCOMPARE(ServerPlaces::standard().executable, bundledServerPath(QCoreApplication::applicationDirPath()));
        QVERIFY(ServerPlaces::standard().appSupportFolder.endsWith("/com.merrowfield.quillory"));
    }
};

// Supplies a main() with a QCoreApplication, enough for the event loop, processes and sockets, so
// no display is needed. The moc include after it is required because the Q_OBJECT class is defined
// in a source file and not in a header.
QTEST_GUILESS_MAIN(ServerManagerTest)
#include "server_manager_test.moc"
