// The state object's flags, corrections, chosen runs and theme against the real backend with a
// stored scan: each kept by the backend, and each change taken back while the backend is down.
#include <QTest>

#include "app_state_rig.h"
#include "coro_test.h"

class AppStateFlagsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() {
        const QString failure = m_world.start();
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
    }

    // A scenario that stopped the backend leaves it stopped; the next one finds it running.
    void init() { QVERIFY(m_world.ensureBackendRunning()); }

    void runsFlagsCorrectionsAndTheme() {
        QVERIFY(m_world.ensureStoredRun() > 0);
        StateRig rig(m_world.backend().clientUrl(), m_world.port(), serverBinary(), m_world.dataDir());
        AppState& state = *rig.state;
        awaitTask(state.initialLoadFinished());

        awaitTask(state.setFlag("u1", "applied"));
        QCOMPARE(state.flags().value("u1"), QString("applied"));
        QCOMPARE(awaitTask(rig.api.getEmailFlags()).value("u1"), QString("applied"));

        // An older run chosen in the history, then the latest again without a request.
        const qint64 runId = state.history()[0].id;
        awaitTask(state.selectRun(runId));
        QCOMPARE(state.selectedRunId(), std::optional<qint64>(runId));
        QCOMPARE(state.displayedResults()->rejections.size(), 1);
        awaitTask(state.selectRun(std::nullopt));
        QCOMPARE(state.displayedResults()->interviews.size(), 1);

        EmailItem email = state.latestResults()->rejections[0];
        awaitTask(state.addCorrection(email, "INTERVIEW_REQUEST"));
        QCOMPARE(state.corrections().value(email.uid), QString("INTERVIEW_REQUEST"));
        QCOMPARE(awaitTask(rig.api.getCorrections()).value(email.uid), QString("INTERVIEW_REQUEST"));
        awaitTask(state.undoCorrection(email.uid));
        QVERIFY(!state.corrections().contains(email.uid));
        QVERIFY(!awaitTask(rig.api.getCorrections()).contains(email.uid));

        awaitTask(state.setThemeMode(ThemeMode::Dark));
        QCOMPARE(state.themeMode(), ThemeMode::Dark);
        QCOMPARE(state.config().value("theme_mode").toString(), QString("dark"));
        QCOMPARE(awaitTask(rig.api.getConfig()).value("theme_mode").toString(), QString("dark"));

        // No job-source keys in the backend's configuration: the scout does not start.
        awaitTask(state.runScout());
        QCOMPARE(state.scout().status(),
                 QString("Error: No job-source API keys configured. Add JSearch or Adzuna credentials in Settings."));
    }

    // Backend down: every change shows at once and is taken back when the request fails.
    void changesAreTakenBackWhileTheBackendIsDown() {
        QVERIFY(m_world.ensureStoredRun() > 0);
        StateRig rig(m_world.backend().clientUrl(), m_world.port(), serverBinary(), m_world.dataDir());
        AppState& state = *rig.state;
        awaitTask(state.initialLoadFinished());
        awaitTask(state.setFlag("u1", "applied"));
        const qint64 seen = state.totalSeen();
        QVERIFY(seen > 0);

        m_world.backend().stop();
        QCoro::Task<void> changing = state.setFlag("u1", "responded");
        QCOMPARE(state.flags().value("u1"), QString("responded"));
        awaitTask(std::move(changing));
        QCOMPARE(state.flags().value("u1"), QString("applied"));
        QCoro::Task<void> removing = state.removeFlag("u1");
        QVERIFY(!state.flags().contains("u1"));
        awaitTask(std::move(removing));
        QCOMPARE(state.flags().value("u1"), QString("applied"));
        QCoro::Task<void> jobFlag = state.setJobFlag("u1", 2, "applied");
        QCOMPARE(state.jobFlag("u1", 2), std::optional<QString>("applied"));
        QVERIFY(state.hasAnyJobApplied("u1", 3));
        QVERIFY(!state.hasAnyJobApplied("u1", 2));
        awaitTask(std::move(jobFlag));
        QCOMPARE(state.jobFlag("u1", 2), std::nullopt);
        QCOMPARE(state.appliedJobCount("u1", 3), 0);

        awaitTask(state.startScan());
        QVERIFY(!state.scanning());
        QVERIFY2(state.scanError().value_or("").startsWith("ClientException: "),
                 qPrintable(state.scanError().value_or("none")));
        awaitTask(state.runScout());
        const QString unavailable = "Cannot reach the Quillory server at " + rig.api.baseUrl().toString() +
                                    ". Start it from Settings → Backend Server.";
        QCOMPARE(state.scout().lastError(), std::optional<QString>(unavailable));
        QCOMPARE(state.scout().status(), "Error: " + unavailable);
        QVERIFY(!state.scout().isRunning());
        awaitTask(state.refreshStatus());
        QVERIFY(!state.serverOnline());
        QCOMPARE(state.totalSeen(), seen);  // the last answer's values stay on screen
    }

private:
    ScanningWorld m_world;
};

QTEST_GUILESS_MAIN(AppStateFlagsTest)
#include "app_state_flags_test.moc"
