// The state object's scans against the real backend scanning a Dovecot mailbox with the model
// stand-in: scans started, polled and announced, and runs made meanwhile found on coming back to
// the foreground.
#include <QTest>

#include "app_state_rig.h"
#include "coro_test.h"

class AppStateScanTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() {
        const QString failure = m_world.start();
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
    }

    // A scenario that stopped the backend leaves it stopped; the next one finds it running.
    void init() { QVERIFY(m_world.ensureBackendRunning()); }

    void scansAreStartedPolledAndAnnounced() {
        ApiClient api(m_world.backend().clientUrl());
        api.setTokenFolder(m_world.backend().dataDir());
        awaitTask(api.resetSeenEmails());  // the mailbox's three messages are new again
        StateRig rig(m_world.backend().clientUrl(), m_world.port(), serverBinary(), m_world.dataDir());
        AppState& state = *rig.state;
        QVERIFY(state.loading());  // the first status request is in flight
        awaitTask(state.initialLoadFinished());
        QVERIFY(state.serverOnline());
        QVERIFY(!state.loading());
        QVERIFY(state.apiKeySet());
        QVERIFY(state.accountsConfigured());
        QVERIFY(state.resumeReady());
        const qsizetype runsBefore = state.history().size();
        QCOMPARE(state.lastSeenRunId(), runsBefore == 0 ? 0 : state.history()[0].id);

        QCoro::Task<void> starting = state.startScan();
        QCOMPARE(state.scanProgress(), QString::fromUtf8("Starting…"));
        QVERIFY(state.scanning());
        awaitTask(std::move(starting));
        QTRY_COMPARE_WITH_TIMEOUT(rig.notifier.shown.size(), 1, 120'000);
        QCOMPARE(rig.notifier.shown[0].title, QString::fromUtf8("🎯 Quillory — Interview Request!"));
        QCOMPARE(rig.notifier.shown[0].body, QString::fromUtf8("1 interview · 1 rejection"));
        QVERIFY(!state.scanning());
        QVERIFY(!state.polling());
        QCOMPARE(state.scanError(), std::nullopt);
        QCOMPARE(state.history().size(), runsBefore + 1);
        QCOMPARE(state.lastSeenRunId(), state.history()[0].id);
        QVERIFY(state.latestResults().has_value());
        QCOMPARE(state.latestResults()->interviews.size(), 1);
        QCOMPARE(state.displayedResults()->interviews.size(), 1);
        QCOMPARE(state.totalSeen(), 3);
    }

    // Coming back to the foreground looks for runs made meanwhile; no heartbeat runs here.
    void comingBackToTheForegroundLooksForNewRuns() {
        QVERIFY(m_world.ensureStoredRun() > 0);
        StateRig rig(m_world.backend().clientUrl(), m_world.port(), serverBinary(), m_world.dataDir(),
                     std::chrono::hours(1));
        AppState& state = *rig.state;
        awaitTask(state.initialLoadFinished());
        const qint64 seen = state.lastSeenRunId();
        const qsizetype runsBefore = state.history().size();
        QCOMPARE(seen, state.history()[0].id);
        ApiClient other(m_world.backend().clientUrl());
        other.setTokenFolder(m_world.backend().dataDir());
        awaitTask(other.resetSeenEmails());
        awaitTask(other.startScan());
        QTRY_VERIFY_WITH_TIMEOUT(!awaitTask(other.getScanStatus()).value("running").toBool(), 120'000);
        QMetaObject::invokeMethod(&state, "handleApplicationState",
                                  Q_ARG(Qt::ApplicationState, Qt::ApplicationInactive));
        QVERIFY(rig.notifier.shown.isEmpty());
        QMetaObject::invokeMethod(&state, "handleApplicationState", Q_ARG(Qt::ApplicationState, Qt::ApplicationActive));
        QTRY_COMPARE_WITH_TIMEOUT(rig.notifier.shown.size(), 1, 60'000);
        QCOMPARE(rig.notifier.shown[0].title, QString::fromUtf8("🎯 Quillory — Interview Request!"));
        QVERIFY(state.lastSeenRunId() > seen);
        QCOMPARE(state.history().size(), runsBefore + 1);
    }

private:
    ScanningWorld m_world;
};

QTEST_GUILESS_MAIN(AppStateScanTest)
#include "app_state_scan_test.moc"
