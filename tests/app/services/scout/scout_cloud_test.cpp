// The app state with the cloud emulator: a sign-in pushes the backend's runs and reloads the
// scout's jobs; a scout run started through the state object stores and scores in the user's
// cloud tables, exactly as on the local store.
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "backend_process.h"
#include "cloud_test_support.h"
#include "coro_test.h"
#include "fake_notifier.h"
#include "mock_peer.h"
#include "services/api_client.h"
#include "services/app_state.h"
#include "services/cloud/postgrest_tables.h"
#include "services/scout/scout_service.h"
#include "services/sync_service.h"

namespace {

const QString redirect = QStringLiteral("http://localhost:8765/auth/callback");

// Already a JSON array, so it is posted as it stands. Each score_job request gets the same answer,
// so the tests can count jobs without caring about their order.
const QByteArray scoreRule = R"([{"match": {"tool": "score_job"}, "answer": {"tool_use": {"name": "score_job",
    "input": {"score": 64, "fit_a": 70, "fit_b": 30, "verdict": "maybe", "resume_variant": "it_support",
              "reasons": ["r"], "red_flags": [], "tailoring_tips": []}}}}])";

QJsonObject runRecord(const QString& runAt) {
    const QJsonObject results{{"interviews", QJsonArray{}},
                              {"job_listings", QJsonArray{}},
                              {"rejections", QJsonArray{}},
                              {"irrelevant", QJsonArray{}}};
    return {{"run_at", runAt}, {"emails_scanned", 2}, {"interviews", 0},   {"job_listings", 0},
            {"rejections", 0}, {"irrelevant", 2},     {"results", results}};
}

}  // namespace

class ScoutCloudTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void signInSyncsAndTheScoutRunsInTheCloud() {
        EmulatorStack cloud;
        QVERIFY2(cloud.isRunning(), qPrintable(cloud.failure()));
        MockPeer jobs(mockJobsBinary());
        MockPeer claude(mockAnthropicBinary());
        QVERIFY(jobs.isRunning() && claude.isRunning());
        claude.post("/_mock/rules", scoreRule);
        qputenv("QUILLORY_JSEARCH_BASE_URL", jobs.url().toString().toUtf8());
        qputenv("QUILLORY_ADZUNA_BASE_URL", jobs.url().toString().toUtf8());
        qputenv("ANTHROPIC_BASE_URL", claude.url().toString().toUtf8());

        QTemporaryDir data;
        BackendProcess backend(data.path());
        QVERIFY(backend.waitReady());
        ApiClient api(backend.clientUrl());
        api.setTokenFolder(backend.dataDir());
        awaitTask(api.syncImport(QJsonArray{runRecord("2026-03-01T09:15:02.417")}, {}, {}));
        // No Adzuna keys are saved, so JSearch is the one source here. It answers three postings,
        // one of them too old, which gives the two scored jobs expected below.
        awaitTask(api.saveConfig(QJsonObject{{"jsearch_api_key", "js-key"}, {"anthropic_api_key", "sk-test"}}));

        MachinePlaces places;
        CloudMachine machine(cloud.config(), places.service, places.settingsFile());
        awaitTask(machine.auth.initialize());
        PostgrestTables tables(machine.auth);
        SyncService sync(api, &machine.auth, &tables);
        FakeNotifier notifier;
        // A local port that was free a moment ago keeps update checks on this machine.
        UpdateChecker updates(QUrl(QStringLiteral("http://127.0.0.1:%1").arg(freePort())));
        AppStateServices services;
        services.api = &api;
        services.sync = &sync;
        services.auth = &machine.auth;
        services.scoutTables = &tables;
        services.notifier = &notifier;
        services.updateChecker = &updates;
        services.serverPlaces = ServerPlaces{serverBinary(), data.path(), backend.port()};
        services.candidateSettingPath = QStringLiteral(QUILLORY_SCOUT_PROFILE_EXAMPLE);
        AppStateTiming timing;
        timing.scoutScoringPause = std::chrono::milliseconds(0);
        AppState state(services, timing);
        awaitTask(state.initialLoadFinished());
        // The spy has to exist before the sign-up, or the first signal could pass unseen. It keeps
        // counting, so the second sign-in at the end is expected to bring it to 2.
        QSignalSpy synced(&state, &AppState::signInSyncDone);

        awaitTask(state.runScout());
        QCOMPARE(state.scout().status(), QString("Error: Sign in before running Scout."));

        // The sign-in pushes the backend's run to the user's cloud rows.
        const QString email = uniqueEmail("scout");
        awaitTask(machine.auth.signUp(email, "correct horse", redirect));
        const QString userId = machine.auth.currentUser()->id;
        const TableSelect cloudRuns{"scan_runs", "*", {{"user_id", userId}}, {}, {}};
        // The sign-up can return before the push is done, so the cloud rows are read after the
        // signal. The single row found is the run imported into the backend above.
        QTRY_COMPARE_WITH_TIMEOUT(synced.size(), 1, 30'000);
        QCOMPARE(awaitTask(tables.select(cloudRuns)).size(), 1);

        awaitTask(state.runScout());
        QCOMPARE(state.scout().lastError(), std::nullopt);
        QCOMPARE(state.scout().status(), QString::fromUtf8("Done — 2 jobs scored"));
        QCOMPARE(state.scout().stats()->candidateCount, 2);
        QCOMPARE(state.scout().scoredJobs().size(), 2);
        const QJsonArray runs = awaitTask(tables.select({"scout_runs", "*", {{"user_id", userId}}, {}, {}}));
        QCOMPARE(runs.size(), 1);
        QCOMPARE(runs[0]["status"].toString(), QString("ok"));
        QCOMPARE(runs[0]["scored_count"].toInteger(), 2);
        const QJsonArray scores = awaitTask(tables.select({"scout_scores", "*", {{"user_id", userId}}, {}, {}}));
        QCOMPARE(scores.size(), 2);
        // Ties a score to the run that produced it; the ids come from the cloud tables, not from
        // the scout's memory.
        QCOMPARE(scores[0]["run_id"].toInteger(), runs[0]["id"].toInteger());

        // The id is copied out first because feedback takes the job off the list, leaving one of
        // two cards while the id stays among the hidden ones.
        const qint64 jobId = *state.scout().scoredJobs()[0].id;
        QVERIFY(awaitTask(state.submitScoutFeedback(jobId, "skip")));
        QCOMPARE(state.scout().scoredJobs().size(), 1);

        // Signed out, nothing of the user stays in memory: status, counters, cards, hidden cards.
        QVERIFY(state.scout().feedbackJobIds().contains(jobId));
        awaitTask(machine.auth.signOut());
        QTRY_VERIFY(state.scout().scoredJobs().isEmpty());
        QCOMPARE(state.scout().status(), QString());
        QCOMPARE(state.scout().stats().has_value(), false);
        QVERIFY(state.scout().feedbackJobIds().isEmpty());
        QCOMPARE(state.scout().lastError(), std::nullopt);
        // Loading while signed out gives an empty list and not an error.
        QVERIFY(awaitTask(state.scout().loadScoredJobs()).isEmpty());
        awaitTask(machine.auth.signInWithPassword(email, "correct horse"));
        // One card comes back, not two: the skipped job stays off the list after the reload from
        // the cloud.
        QTRY_COMPARE_WITH_TIMEOUT(state.scout().scoredJobs().size(), 1, 30'000);
        QTRY_COMPARE_WITH_TIMEOUT(synced.size(), 2, 30'000);
        // Called while the services behind the state's pointers still exist; they are locals of
        // this test.
        state.dispose();
    }

    // The service answers 2 rows per read here (1,000 on the hosted service): a second run still
    // recognises every stored posting, so scored ones stay scored and nothing is stored again.
    void storedPostingsPastTheServiceCapAreRecognised() {
        // The fixture holds five distinct postings, so with 2 rows per read a single read cannot
        // show the scout all it has stored.
        EmulatorStack cloud({QStringLiteral("--max-rows"), QStringLiteral("2")});
        QVERIFY2(cloud.isRunning(), qPrintable(cloud.failure()));
        MockPeer jobs(mockJobsBinary());
        MockPeer claude(mockAnthropicBinary());
        QVERIFY(jobs.isRunning() && claude.isRunning());
        claude.post("/_mock/rules", scoreRule);
        qputenv("QUILLORY_JSEARCH_BASE_URL", jobs.url().toString().toUtf8());
        qputenv("QUILLORY_ADZUNA_BASE_URL", jobs.url().toString().toUtf8());
        qputenv("ANTHROPIC_BASE_URL", claude.url().toString().toUtf8());

        MachinePlaces places;
        CloudMachine machine(cloud.config(), places.service, places.settingsFile());
        awaitTask(machine.auth.initialize());
        awaitTask(machine.auth.signUp(uniqueEmail("capped"), "correct horse", redirect));
        const QString userId = machine.auth.currentUser()->id;
        PostgrestTables tables(machine.auth);
        // The id is captured by value and returned on each call, so this scout stays signed in as
        // one user without an app state around it.
        ScoutService scout(
            tables, [userId]() -> std::optional<QString> { return userId; },
            QStringLiteral(QUILLORY_SCOUT_PROFILE_EXAMPLE), std::chrono::milliseconds(0));
        awaitTask(scout.runPipeline("az-id", "az-key", "sk-test", "js-key"));
        QCOMPARE(scout.lastError(), std::nullopt);
        QCOMPARE(scout.stats()->scoredCount, 4);
        // Finding 4 rows under a cap of 2 also shows that one select gathers more than one answer
        // from the service.
        const TableSelect scored{"scout_jobs", "id", {{"user_id", userId}, {"status", "scored"}}, {}, {}};
        QCOMPARE(awaitTask(tables.select(scored)).size(), 4);
        const qsizetype modelCalls = claude.requests().size();

        jobs.reset();
        awaitTask(scout.runPipeline("az-id", "az-key", "sk-test", "js-key"));
        QCOMPARE(scout.lastError(), std::nullopt);
        QCOMPARE(scout.stats()->newCount, 0);
        QCOMPARE(scout.stats()->candidateCount, 0);
        QCOMPARE(claude.requests().size(), modelCalls);
        QCOMPARE(awaitTask(tables.select(scored)).size(), 4);
        const TableSelect candidates{"scout_jobs", "id", {{"user_id", userId}, {"status", "candidate"}}, {}, {}};
        QCOMPARE(awaitTask(tables.select(candidates)).size(), 0);
        QCOMPARE(scout.scoredJobs().size(), 4);
    }
};

QTEST_GUILESS_MAIN(ScoutCloudTest)
#include "scout_cloud_test.moc"
