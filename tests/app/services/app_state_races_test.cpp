// The state object against a scripted backend whose answers can be held back, so that the
// interleavings a real backend only produces now and then happen every time: the end of a scan
// seen by the poll and by the heartbeat at once, and answers for chosen runs arriving out of order.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include "coro_test.h"
#include "fake_http_server.h"
#include "fake_notifier.h"
#include "services/api_client.h"
#include "services/app_state.h"
#include "services/cloud/local_tables.h"
#include "services/sync_service.h"

namespace {

QByteArray jsonText(const QJsonObject& object) {
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// The results of run `id`: one interview whose uid names the run.
QJsonObject resultsOf(qint64 id) {
    const QJsonObject email{{"uid", QStringLiteral("run-%1").arg(id)}, {"subject", "Call"}};
    return QJsonObject{{"interviews", QJsonArray{email}},
                       {"job_listings", QJsonArray{}},
                       {"rejections", QJsonArray{}},
                       {"irrelevant", QJsonArray{}}};
}

QJsonObject runOf(qint64 id) {
    return QJsonObject{{"id", id}, {"run_at", QStringLiteral("2026-12-0%1T09:00:00").arg(id)}, {"interviews", 1}};
}

// A backend with stored runs 1..newest; requests whose path starts with a held prefix wait until
// released.
class ScriptedBackend {
public:
    ScriptedBackend() {
        m_server.setHandler([this](const FakeRequest& request) { return answer(request); });
    }

    QUrl url() const { return m_server.url(); }
    int port() const { return m_server.port(); }
    FakeHttpServer& server() { return m_server; }
    qint64 newest = 1;
    bool scanRunning = false;
    QSet<QByteArray> held;
    QJsonObject flags;  // as stored: uid → flag

    // The poll that saw a scan end reads the corrections and then the status, after request
    // number `from`; it has finished once that status answer is in (nothing is loading).
    bool pollFinishedSince(qsizetype from) const {
        const QList<FakeRequest>& requests = m_server.requests();
        bool corrections = false;
        for (qsizetype i = from; i < requests.size(); ++i) {
            if (requests[i].target == "/email/corrections") corrections = true;
            if (corrections && requests[i].target == "/status") return true;
        }
        return false;
    }

private:
    FakeResponse answer(const FakeRequest& request) {
        for (const QByteArray& prefix : held)
            if (request.target.startsWith(prefix)) return FakeResponse::stalled();
        const QByteArray& target = request.target;
        if (target == "/status")
            return FakeResponse::json(200, jsonText({{"scan_running", scanRunning},
                                                     {"api_key_set", true},
                                                     {"accounts_configured", true},
                                                     {"accounts_count", 1}}));
        if (target == "/scan/status")
            return FakeResponse::json(200, jsonText({{"running", scanRunning}, {"progress", ""}}));
        if (target == "/scan" && request.method == "POST") return FakeResponse::json(200, "{}");
        if (target == "/results/latest") return FakeResponse::json(200, jsonText(latest()));
        if (target.startsWith("/results/history")) {
            const int limit = QRegularExpression("limit=(\\d+)").match(QString::fromLatin1(target)).captured(1).toInt();
            QJsonArray history;
            for (qint64 id = newest; id >= 1 && history.size() < limit; --id) history.append(runOf(id));
            return FakeResponse::json(200, jsonText({{"history", history}}));
        }
        if (target.startsWith("/results/run/"))
            return FakeResponse::json(200, jsonText(runAnswer(target.mid(13).toLongLong())));
        if (target == "/email/flags") return FakeResponse::json(200, jsonText({{"flags", flags}}));
        if (target.startsWith("/email/") && target.endsWith("/flag") && request.method == "POST") {
            flags.insert(QString::fromUtf8(target.mid(7, target.size() - 12)),
                         QJsonDocument::fromJson(request.body).object().value("flag"));
            return FakeResponse::json(200, R"({"ok": true})");
        }
        if (target == "/email/corrections") return FakeResponse::json(200, jsonText({{"corrections", QJsonArray{}}}));
        if (target == "/config") return FakeResponse::json(200, "{}");
        return FakeResponse::json(404, R"({"detail": "Not Found"})");
    }

public:
    QJsonObject runAnswer(qint64 id) const {
        QJsonObject run = runOf(id);
        run.insert("results", resultsOf(id));
        return QJsonObject{{"run", run}};
    }
    QJsonObject latest() const { return runAnswer(newest); }

private:
    FakeHttpServer m_server;
};

struct StateRig {
    explicit StateRig(ScriptedBackend& backend)
        : api(backend.url()), sync(api, nullptr, nullptr), tables(QDir(dir.path()).filePath("scout.sqlite")) {
        writeApiToken(dir.path());
        backend.server().proveWithTokenOf(dir.path());
        AppStateServices services;
        services.api = &api;
        services.sync = &sync;
        services.scoutTables = &tables;
        services.notifier = &notifier;
        services.serverPlaces = ServerPlaces{QStringLiteral("/nonexistent/server"), dir.path(), backend.port()};
        services.candidateSettingPath = QDir(dir.path()).filePath("scout_profile.json");
        AppStateTiming timing;
        timing.heartbeat = std::chrono::hours(1);  // the test calls the detection itself
        timing.poll = std::chrono::milliseconds(20);
        state = std::make_unique<AppState>(services, timing);
    }
    ~StateRig() { state->dispose(); }

    QTemporaryDir dir;
    ApiClient api;
    SyncService sync;
    LocalTables tables;
    FakeNotifier notifier;
    std::unique_ptr<AppState> state;
};

}  // namespace

class AppStateRacesTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The poll sees the scan end and is reading the new run when the heartbeat (or the app coming
    // back to the foreground) looks for new runs: one notice, not two.
    void scanEndSeenByPollAndHeartbeatIsAnnouncedOnce() {
        ScriptedBackend backend;
        backend.newest = 4;
        StateRig rig(backend);
        AppState& state = *rig.state;
        awaitTask(state.initialLoadFinished());
        QCOMPARE(state.lastSeenRunId(), 4);

        backend.scanRunning = true;
        awaitTask(state.startScan());
        QVERIFY(state.polling());
        // The scan ends with run 5; the poll's read of the latest results is held back.
        backend.held.insert("/results/latest");
        backend.newest = 5;
        backend.scanRunning = false;
        QTRY_COMPARE(backend.server().stalledCount(), 1);
        QVERIFY(!state.polling());

        QCoro::Task<void> detecting = state.detectNewRun();
        // Whatever the detection asks for is answered; the held read is released with run 5.
        backend.held.clear();
        const qsizetype before = backend.server().requests().size();
        backend.server().release(FakeResponse::json(200, jsonText(backend.latest())));
        QTRY_VERIFY(backend.server().stalledCount() == 0);
        awaitTask(std::move(detecting));
        QTRY_VERIFY(backend.pollFinishedSince(before) && !state.loading());
        QCOMPARE(rig.notifier.shown.size(), 1);
        QCOMPARE(state.lastSeenRunId(), 5);
        QCOMPARE(state.latestResults()->interviews.first().uid, QString("run-5"));

        // Nothing new afterwards: no further notice.
        awaitTask(state.detectNewRun());
        QCOMPARE(rig.notifier.shown.size(), 1);
    }

    // The heartbeat found the new run first: the poll that ends afterwards does not repeat it.
    void runAnnouncedByTheHeartbeatIsNotRepeatedByThePoll() {
        ScriptedBackend backend;
        backend.newest = 2;
        StateRig rig(backend);
        AppState& state = *rig.state;
        awaitTask(state.initialLoadFinished());
        backend.newest = 3;
        awaitTask(state.detectNewRun());
        QCOMPARE(rig.notifier.shown.size(), 1);
        QCOMPARE(state.lastSeenRunId(), 3);

        // A scan that stores nothing new (the backend still says run 3 is the newest).
        backend.scanRunning = true;
        awaitTask(state.startScan());
        const qsizetype before = backend.server().requests().size();
        backend.scanRunning = false;
        QTRY_VERIFY(!state.polling() && backend.pollFinishedSince(before) && !state.loading());
        QCOMPARE(rig.notifier.shown.size(), 1);
    }

    void answersForRunsNoLongerChosenAreDropped_data() {
        QTest::addColumn<bool>("thenLatest");  // the second choice: the latest run, else run 2
        QTest::newRow("another run chosen") << false;
        QTest::newRow("back to the latest") << true;
    }

    void answersForRunsNoLongerChosenAreDropped() {
        QFETCH(bool, thenLatest);
        ScriptedBackend backend;
        backend.newest = 3;
        StateRig rig(backend);
        AppState& state = *rig.state;
        awaitTask(state.initialLoadFinished());

        backend.held.insert("/results/run/1");
        QCoro::Task<void> first = state.selectRun(1);
        QTRY_COMPARE(backend.server().stalledCount(), 1);
        const std::optional<qint64> second = thenLatest ? std::nullopt : std::optional<qint64>(2);
        awaitTask(state.selectRun(second));
        const QString expected = thenLatest ? QString("run-3") : QString("run-2");
        QCOMPARE(state.displayedResults()->interviews.first().uid, expected);

        // Run 1's answer arrives last and changes nothing.
        backend.server().release(FakeResponse::json(200, jsonText(backend.runAnswer(1))));
        awaitTask(std::move(first));
        QCOMPARE(state.selectedRunId(), second);
        QCOMPARE(state.displayedResults()->interviews.first().uid, expected);
    }

    // The flags are being read when a flag is set, and the read's answer, from before the change,
    // arrives after it: the flag stays set on screen, as it is in the backend.
    void aFlagSetWhileTheFlagsAreReadStaysSet() {
        ScriptedBackend backend;
        StateRig rig(backend);
        AppState& state = *rig.state;
        awaitTask(state.initialLoadFinished());

        backend.held.insert("/email/flags");
        backend.newest = 2;
        QCoro::Task<void> detecting = state.detectNewRun();  // reads the new run, then the flags
        QTRY_COMPARE(backend.server().stalledCount(), 1);
        awaitTask(state.setFlag(QStringLiteral("run-1"), QStringLiteral("applied")));
        QCOMPARE(backend.flags.value("run-1"), QJsonValue("applied"));
        QCOMPARE(state.flags().value(QStringLiteral("run-1")), QStringLiteral("applied"));

        backend.held.clear();
        backend.server().release(FakeResponse::json(200, R"({"flags": {}})"));
        awaitTask(std::move(detecting));
        QCOMPARE(state.flags().value(QStringLiteral("run-1")), QStringLiteral("applied"));
    }
};

QTEST_GUILESS_MAIN(AppStateRacesTest)
#include "app_state_races_test.moc"
