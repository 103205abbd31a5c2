// The state object's start-up against the real backend: a fresh backend without accounts, a
// backend that ServerManager launches while the first load runs, and a start-up while the backend
// is down, after which the first answer reads everything.
#include <QJsonArray>
#include <QTemporaryDir>
#include <QTest>

#include "app_state_rig.h"
#include "coro_test.h"
#include "services/backend_address.h"

class AppStateStartUpTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void freshBackendHasNoAccountToScan() {
        QTemporaryDir data;
        BackendProcess backend(data.path());
        QVERIFY(backend.waitReady());
        StateRig rig(backend.clientUrl(), backend.port(), serverBinary(), data.path(), std::chrono::hours(1));
        awaitTask(rig.state->initialLoadFinished());
        QVERIFY(rig.state->serverOnline());
        // The status field keeps its meaning (no enabled account counts as configured)…
        const QJsonObject status = awaitTask(rig.api.getStatus());
        QCOMPARE(status.value("accounts_configured"), QJsonValue(true));
        QCOMPARE(status.value("accounts_count"), QJsonValue(0));
        // …while the value the screens read says there is nothing to scan yet.
        QCOMPARE(rig.state->accountsCount(), 0);
        QVERIFY(!rig.state->accountsConfigured());
    }

    // ServerManager launches the backend while the state object's first load already runs: that
    // load finds nobody listening, so everything is read again once the backend answers.
    void coldStartReadsTheBackendOnceItRuns() {
        QTemporaryDir data;
        QString runAt;
        {
            BackendProcess backend(data.path());
            QVERIFY(backend.waitReady());
            ApiClient setup(backend.clientUrl());
            setup.setTokenFolder(backend.dataDir());
            awaitTask(setup.saveConfig(QJsonObject{{"theme_mode", "dark"}}));
            const QJsonObject results{{"interviews", QJsonArray{QJsonObject{{"uid", "m1"}, {"subject", "Call"}}}},
                                      {"job_listings", QJsonArray{}},
                                      {"rejections", QJsonArray{}},
                                      {"irrelevant", QJsonArray{}}};
            const QJsonObject run{{"run_at", "2026-12-01T09:00:00"}, {"interviews", 1}, {"results", results}};
            const QJsonObject correction{{"uid", "m1"},
                                         {"subject", "Call"},
                                         {"sender", "r@example.com"},
                                         {"original_category", "IRRELEVANT"},
                                         {"correct_category", "INTERVIEW_REQUEST"}};
            awaitTask(setup.syncImport(QJsonArray{run}, {{"m1", "applied"}}, QJsonArray{correction}));
            backend.stop();
        }
        const int port = freePort();
        qputenv("QUILLORY_PORT", QByteArray::number(port));
        StateRig rig(BackendAddress::clientBaseUrl(port), port, serverBinary(), data.path(), std::chrono::hours(1));
        AppState& state = *rig.state;
        awaitTask(state.initialLoadFinished());
        QTRY_COMPARE_WITH_TIMEOUT(state.serverManager().status(), ServerStatus::Running, 60'000);
        QTRY_COMPARE_WITH_TIMEOUT(state.history().size(), 1, 60'000);
        QTRY_COMPARE(state.themeMode(), ThemeMode::Dark);
        QVERIFY(state.serverOnline());
        QCOMPARE(state.config().value("theme_mode").toString(), QString("dark"));
        QCOMPARE(state.flags().value("m1"), QString("applied"));
        QCOMPARE(state.corrections().value("m1"), QString("INTERVIEW_REQUEST"));
        QVERIFY(state.latestResults().has_value());
        QCOMPARE(state.displayedResults()->interviews.size(), 1);
        QCOMPARE(state.lastSeenRunId(), state.history()[0].id);
        // The stored run is what the app started with, not a scan that just ended.
        awaitTask(state.detectNewRun());
        QVERIFY(rig.notifier.shown.isEmpty());
        const qint64 pid = state.serverManager().processId();
        QVERIFY(pid > 0);  // launched, not attached
        awaitTask(state.serverManager().stop());
        qunsetenv("QUILLORY_PORT");
    }

    // A state object that started while the backend was down has taken in no run; the first
    // status answer that reaches the backend reads everything, and the stored run is not news.
    void startedWhileDownReadsEverythingOnceTheBackendAnswers() {
        // This scenario alone needs a mailbox to scan.
        ScanningWorld world;
        const QString failure = world.start();
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        const qint64 newest = world.ensureStoredRun();
        QVERIFY(newest > 0);
        ApiClient api(world.backend().clientUrl());
        api.setTokenFolder(world.backend().dataDir());
        awaitTask(api.saveConfig(QJsonObject{{"theme_mode", "dark"}}));
        world.backend().stop();
        StateRig rig(world.backend().clientUrl(), world.port(), QStringLiteral("/nonexistent/server"), world.dataDir());
        AppState& state = *rig.state;
        awaitTask(state.initialLoadFinished());
        QVERIFY(!state.serverOnline());
        QCOMPARE(state.lastSeenRunId(), 0);
        QVERIFY(state.history().isEmpty());
        world.startBackend();
        QVERIFY(world.backend().waitReady());
        QTRY_COMPARE_WITH_TIMEOUT(state.lastSeenRunId(), newest, 60'000);
        QVERIFY(state.serverOnline());
        QVERIFY(!state.history().isEmpty());
        QCOMPARE(state.themeMode(), ThemeMode::Dark);
        awaitTask(state.detectNewRun());
        QVERIFY(rig.notifier.shown.isEmpty());

        // A scan started by someone else (the scheduler) is noticed, polled and announced.
        const qsizetype runsBefore = state.history().size();
        awaitTask(api.resetSeenEmails());
        awaitTask(api.startScan());
        QTRY_COMPARE_WITH_TIMEOUT(rig.notifier.shown.size(), 1, 120'000);
        QCOMPARE(rig.notifier.shown[0].body, QString::fromUtf8("1 interview · 1 rejection"));
        QCOMPARE(state.history().size(), runsBefore + 1);
        QCOMPARE(state.lastSeenRunId(), state.history()[0].id);
        QVERIFY(!state.scanning());
    }
};

QTEST_GUILESS_MAIN(AppStateStartUpTest)
#include "app_state_startup_test.moc"
