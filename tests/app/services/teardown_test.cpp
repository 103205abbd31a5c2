// The state object, the scout and the sync each destroyed while their requests wait on a peer that
// holds its answers back (a window closed mid-request), then the answers let through: every waiting
// coroutine ends without touching its freed owner (the suite runs under ASan in the dev build) and
// sends nothing more.
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>
#include <vector>

#include "coro_test.h"
#include "fake_http_server.h"
#include "services/api_client.h"
#include "services/app_state.h"
#include "services/cloud/cloud_auth.h"
#include "services/cloud/local_tables.h"
#include "services/cloud/session_store.h"
#include "services/scout/scout_service.h"
#include "services/sync_service.h"

namespace {

QByteArray jsonText(const QJsonObject& object) {
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// Builds one stored run whose single interview has a uid derived from the id, so run 2 holds
// "run-2". The id fills one digit of the day, giving 2026-12-02 for 2. Ids must stay within 1 to
// 9, as 10 would give "2026-12-010", which is no date.
QJsonObject runOf(qint64 id) {
    const QJsonObject email{{"uid", QStringLiteral("run-%1").arg(id)}, {"subject", "Call"}};
    const QJsonObject results{{"interviews", QJsonArray{email}},
                              {"job_listings", QJsonArray{}},
                              {"rejections", QJsonArray{}},
                              {"irrelevant", QJsonArray{}}};
    return QJsonObject{{"id", id},
                       {"run_at", QStringLiteral("2026-12-0%1T09:00:00").arg(id)},
                       {"interviews", 1},
                       {"results", results}};
}

// The backend and the sign-in service on one port: stored runs 1..newest; a request whose path
// starts with a held prefix waits until released.
class HoldingPeer {
public:
    // The handler keeps a pointer to this object, so a peer must stay where it was built.
    HoldingPeer() {
        m_server.setHandler([this](const FakeRequest& request) { return answer(request); });
    }

    FakeHttpServer& server() { return m_server; }
    qint64 newest = 1;
    QSet<QByteArray> held;

    // Answers every held request and holds no more; yields how many requests came before.
    qsizetype releaseHeld(const FakeResponse& response) {
        // Cleared before the release, so a request sent in reaction to an answer is served and
        // counted instead of stalling as well.
        held.clear();
        // Held requests were recorded when they arrived and are already in this number. A
        // coroutine that goes on after its owner is gone raises the count above it.
        const qsizetype before = m_server.requests().size();
        m_server.release(response);
        return before;
    }

private:
    FakeResponse answer(const FakeRequest& request) {
        const QByteArray& target = request.target;
        // Held prefixes come before the canned answers, so "/" holds back any target, while
        // "/results/latest" leaves the other paths working.
        for (const QByteArray& prefix : held)
            if (target.startsWith(prefix)) return FakeResponse::stalled();
        if (target == "/health") return FakeResponse::json(503, "{}");
        if (target == "/status") return FakeResponse::json(200, jsonText({{"api_key_set", true}}));
        if (target == "/results/latest") return FakeResponse::json(200, jsonText({{"run", runOf(newest)}}));
        if (target.startsWith("/results/history")) {
            QJsonArray history;
            // Newest first: with newest at 2 the list holds run 2, then run 1.
            for (qint64 id = newest; id >= 1; --id) history.append(runOf(id));
            return FakeResponse::json(200, jsonText({{"history", history}}));
        }
        if (target == "/email/flags") return FakeResponse::json(200, jsonText({{"flags", QJsonObject{}}}));
        if (target == "/email/corrections") return FakeResponse::json(200, jsonText({{"corrections", QJsonArray{}}}));
        if (target == "/config") return FakeResponse::json(200, "{}");
        // Matched by prefix because the target may carry a query. The user id must equal the owner
        // given to the cloud tables in the sync test.
        if (target.startsWith("/auth/v1/token")) {
            const QJsonObject user{{"id", "user-1"}, {"email", "someone@example.com"}};
            return FakeResponse::json(200, jsonText({{"access_token", "access"},
                                                     {"refresh_token", "refresh"},
                                                     {"token_type", "bearer"},
                                                     {"expires_in", 3600},
                                                     {"user", user}}));
        }
        return FakeResponse::json(404, R"({"detail": "Not Found"})");
    }

    // Declared after newest and held, so it is destroyed before the fields its handler reads.
    FakeHttpServer m_server;
};

// Runs a task to its end; its failure is of no interest here, only that it ends.
template <typename T>
void settle(QCoro::Task<T>&& task) {
    // awaitTask sets no time limit of its own, so a coroutine that is never resumed keeps this
    // call waiting instead of passing unnoticed.
    try {
        awaitTask(std::move(task));
    } catch (const std::exception&) {
    }
}

}  // namespace

// The tests share one order: finish any setup, hold a prefix, start the work, wait until the peer
// has the requests, destroy the owner, release the answers, then run the leftover tasks to their
// end. Destroying the owner before the requests are held would miss the case under test.
class TeardownTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void stateGoneBeforeItsAnswers_data() {
        QTest::addColumn<QByteArray>("heldPrefix");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        // "/" starts every target, so all five calls of the test wait at once, and a refusal then
        // resumes them along their failure paths.
        QTest::newRow("every request, refused") << QByteArray("/") << 500 << QByteArray(R"({"detail": "boom"})");
        QTest::newRow("every request, answered") << QByteArray("/") << 200 << QByteArray("{}");
        // The new run's results are being read (the load that keeps each answer in the state).
        QTest::newRow("the new run's results") << QByteArray("/results/latest") << 200 << jsonText({{"run", runOf(2)}});
    }

    void stateGoneBeforeItsAnswers() {
        QFETCH(QByteArray, heldPrefix);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        HoldingPeer peer;
        QTemporaryDir dir;
        ApiClient api(peer.server().url());
        writeApiToken(dir.path());
        // The server answers proof requests itself, ahead of the handler. They are therefore
        // neither held by "/" nor counted among the requests compared below.
        peer.server().proveWithTokenOf(dir.path());
        SyncService sync(api, nullptr, nullptr);
        LocalTables tables(QDir(dir.path()).filePath("scout.sqlite"));
        AppStateServices services;
        services.api = &api;
        services.sync = &sync;
        services.scoutTables = &tables;
        services.serverPlaces = ServerPlaces{QStringLiteral("/nonexistent/server"), dir.path(), peer.server().port()};
        services.candidateSettingPath = QDir(dir.path()).filePath("scout_profile.json");
        AppStateTiming timing;
        // Long enough that no heartbeat falls within the test and disturbs the counts of held and
        // recorded requests.
        timing.heartbeat = std::chrono::hours(1);
        auto state = std::make_unique<AppState>(services, timing);
        // Loading ends while nothing is held and run 1 is the newest. Its requests would otherwise
        // stall too and be mixed up with those of the calls below.
        awaitTask(state->initialLoadFinished());

        // Run 2 appears after the load, so detectNewRun has something new to find.
        peer.newest = 2;
        peer.held.insert(heldPrefix);
        std::vector<QCoro::Task<void>> waiting;
        waiting.push_back(state->detectNewRun());
        // One held request for each started call: detectNewRun alone when just the latest results
        // are held, five when everything is.
        int expectedHeld = 1;
        if (heldPrefix == "/") {
            waiting.push_back(state->selectRun(1));
            waiting.push_back(state->setFlag(QStringLiteral("uid-1"), QStringLiteral("applied")));
            waiting.push_back(state->startScan());
            waiting.push_back(state->runScout());
            expectedHeld = 5;
        }
        // Turns the event loop until the requests have reached the peer, so the coroutines are
        // suspended in the middle of a request when the state goes.
        QTRY_COMPARE(peer.server().stalledCount(), expectedHeld);

        state.reset();
        const qsizetype before = peer.releaseHeld(FakeResponse::json(status, body));
        // The task objects live in the vector, not in the state, so they can still be awaited
        // after the reset.
        for (QCoro::Task<void>& task : waiting) settle(std::move(task));
        // An equal count shows that no resumed coroutine asked for anything further, even where
        // the answer was a success it could have acted on.
        QCOMPARE(peer.server().requests().size(), before);
    }

    void scoutGoneBeforeItsAnswers_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("refused") << 500 << QByteArray(R"({"message": "boom"})");
        QTest::newRow("answered") << 200 << QByteArray(R"({"status": "OK", "data": []})");
    }

    // A run is fetching from a job source when the scout goes.
    void scoutGoneBeforeItsAnswers() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        HoldingPeer peer;
        // Held from the start, as creating the scout needs no answer from the peer.
        peer.held.insert("/");
        // Points the job source at the local peer before the scout exists. Each row sets it again
        // for its own peer.
        qputenv("QUILLORY_JSEARCH_BASE_URL", peer.server().url().toString().toUtf8());
        QTemporaryDir dir;
        LocalTables tables(QDir(dir.path()).filePath("scout.sqlite"));
        auto scout = std::make_unique<ScoutService>(
            tables, [] { return std::optional<QString>(QStringLiteral("local")); },
            QStringLiteral(QUILLORY_SCOUT_PROFILE_EXAMPLE), std::chrono::milliseconds(0));
        QCoro::Task<void> run = scout->runPipeline({}, {}, {}, QStringLiteral("jsearch-key"));
        QTRY_COMPARE(peer.server().stalledCount(), 1);

        scout.reset();
        peer.releaseHeld(FakeResponse::json(status, body));
        settle(std::move(run));
        QCOMPARE(peer.server().stalledCount(), 0);
    }

    void syncGoneBeforeItsAnswers_data() {
        QTest::addColumn<bool>("all");  // the sign-in push of everything, else one run
        QTest::addColumn<QByteArray>("heldPrefix");
        QTest::newRow("push of everything") << true << QByteArray("/results/history");
        QTest::newRow("push of one run") << false << QByteArray("/results/run/");
    }

    void syncGoneBeforeItsAnswers() {
        QFETCH(bool, all);
        QFETCH(QByteArray, heldPrefix);
        HoldingPeer peer;
        QTemporaryDir dir;
        // The random part gives each row a store name of its own, so a session saved by another
        // row or run is not picked up.
        SessionStore store(
            QStringLiteral("com.merrowfield.quillory.test.") + QUuid::createUuid().toString(QUuid::WithoutBraces),
            QDir(dir.path()).filePath(QStringLiteral("prefs.ini")));
        CloudAuth auth(
            CloudConfig{peer.server().url(), QStringLiteral("fake-publishable-key-0123456789012345678901234")}, store);
        // Signs in while nothing is held, because the token answer comes from the same peer.
        awaitTask(auth.signInWithPassword(QStringLiteral("someone@example.com"), QStringLiteral("secret-words")));
        // A failed sign-in shows up here instead of as a missing held request further down.
        QVERIFY(auth.currentUser());
        ApiClient api(peer.server().url());
        api.setTokenFolder(peer.server().proveWithFreshToken());
        LocalTables cloud(QDir(dir.path()).filePath("cloud.sqlite"), QStringLiteral("user-1"));
        auto sync = std::make_unique<SyncService>(api, &auth, &cloud);

        peer.held.insert(heldPrefix);
        // Both pushes begin by reading from the backend, and that read is what the peer holds.
        QCoro::Task<void> pushing = all ? sync->pushAll() : sync->pushScanRun(1);
        QTRY_COMPARE(peer.server().stalledCount(), 1);

        sync.reset();
        // The released body has the shape the held request expects: a history list for the full
        // push, a single run otherwise. The coroutine thus resumes with a run it could upload.
        const qsizetype before =
            all ? peer.releaseHeld(FakeResponse::json(200, jsonText({{"history", QJsonArray{runOf(1)}}})))
                : peer.releaseHeld(FakeResponse::json(200, jsonText({{"run", runOf(1)}})));
        settle(std::move(pushing));
        // The cloud address is the same peer, so an upload made after the sync was destroyed would
        // be counted here too.
        QCOMPARE(peer.server().requests().size(), before);
    }
};

QTEST_GUILESS_MAIN(TeardownTest)
#include "teardown_test.moc"
