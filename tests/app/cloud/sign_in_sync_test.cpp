// The sign-in's sync on a computer with a new data folder: the state object starts the real backend
// itself while the user is already signed in to the cloud emulator; the cloud's run and flag must
// reach the state (and so the screens) without waiting for a scan; a flag set just before sign-out
// still reaches the cloud; a pull that cannot import is shown in the shell's strip until a sync
// works.
#include <QApplication>
#include <QJsonArray>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "backend_process.h"
#include "cloud_test_support.h"
#include "coro_test.h"
#include "fake_notifier.h"
#include "fake_seams.h"
#include "present/shell_text.h"
#include "screens/shell/main_shell.h"
#include "services/api_client.h"
#include "services/app_state.h"
#include "services/backend_address.h"
#include "services/cloud/postgrest_tables.h"
#include "services/detach.h"
#include "services/sync_service.h"
#include "services/update_checker.h"

namespace {

const QString redirect = QStringLiteral("http://localhost:8765/auth/callback");
const QString password = QStringLiteral("correct horse");
const QString runAt = QStringLiteral("2026-11-30T08:15:00.000001");

// What another computer of the same user left in the cloud: one run with an interview, and a flag.
QString seedCloud(const CloudConfig& config) {
    const QString email = uniqueEmail(QStringLiteral("elsewhere"));
    MachinePlaces places;
    CloudMachine other(config, places.service, places.settingsFile());
    awaitTask(other.auth.signUp(email, password, redirect));
    const QString userId = other.auth.currentUser()->id;
    PostgrestTables tables(other.auth);
    const QJsonObject interview{{"uid", "m1"},
                                {"subject", "Interview at Northwind"},
                                {"sender", "hr@northwind.example"},
                                {"classification", QJsonObject{{"category", "INTERVIEW_REQUEST"}}}};
    const QJsonObject results{{"interviews", QJsonArray{interview}},
                              {"job_listings", QJsonArray{}},
                              {"rejections", QJsonArray{}},
                              {"irrelevant", QJsonArray{}}};
    awaitTask(tables.upsert(QStringLiteral("scan_runs"),
                            QJsonObject{{"user_id", userId},
                                        {"local_id", 7},
                                        {"run_at", runAt},
                                        {"emails_scanned", 3},
                                        {"interviews", 1},
                                        {"results_json", results}},
                            QStringLiteral("user_id,run_at")));
    awaitTask(tables.upsert(QStringLiteral("email_flags"),
                            QJsonObject{{"user_id", userId}, {"uid", "m1"}, {"flag", "applied"}},
                            QStringLiteral("user_id,uid")));
    return email;
}

// This computer: a data folder nobody used, a backend the state object launches, the cloud client.
struct NewComputer {
    explicit NewComputer(const CloudConfig& config)
        : port(freePort()),
          api(BackendAddress::clientBaseUrl(port)),
          machine(config, places.service, places.settingsFile()),
          tables(machine.auth),
          sync(api, &machine.auth, &tables),
          updates(QUrl(QStringLiteral("http://127.0.0.1:%1").arg(freePort()))) {
        // The backend takes its port from the environment ServerManager hands down.
        qputenv("QUILLORY_PORT", QByteArray::number(port));
    }

    void start() {
        AppStateServices services;
        services.api = &api;
        services.sync = &sync;
        services.auth = &machine.auth;
        services.scoutTables = &tables;
        services.notifier = &notifier;
        services.updateChecker = &updates;
        services.serverPlaces = ServerPlaces{serverBinary(), data.path(), port};
        services.candidateSettingPath = data.filePath(QStringLiteral("scout_profile.json"));
        AppStateTiming timing;
        // Only the sign-in may bring the cloud's rows in: no heartbeat within the test.
        timing.heartbeat = std::chrono::hours(1);
        state = std::make_unique<AppState>(services, timing);
        shell = std::make_unique<MainShell>(*state, &machine.auth, urls);
    }

    ~NewComputer() {
        shell.reset();
        if (state) {
            awaitTask(state->serverManager().stop());
            state->dispose();
        }
        qunsetenv("QUILLORY_PORT");
    }

    QTemporaryDir data;
    int port;
    ApiClient api;
    MachinePlaces places;
    CloudMachine machine;
    PostgrestTables tables;
    SyncService sync;
    UpdateChecker updates;
    FakeNotifier notifier;
    FakeUrlOpener urls;
    std::unique_ptr<AppState> state;
    std::unique_ptr<MainShell> shell;
};

template <typename T>
T* shown(QWidget& parent, const char* name) {
    T* found = parent.findChild<T*>(QString::fromLatin1(name));
    return found && found->isVisibleTo(&parent) ? found : nullptr;
}

}  // namespace

class SignInSyncTest : public QObject {
    Q_OBJECT

    std::unique_ptr<EmulatorStack> m_stack;

private Q_SLOTS:
    void initTestCase() {
        QApplication::setQuitOnLastWindowClosed(false);
        if (!secretServiceAvailable()) QUILLORY_SKIP("no Secret Service on the session bus (scripts/test starts one)");
        m_stack = std::make_unique<EmulatorStack>();
        QVERIFY2(m_stack->isRunning(), qPrintable(m_stack->failure()));
    }

    void cleanupTestCase() { m_stack.reset(); }

    // Signed in before the backend of the new data folder even runs: the sync waits for it, and the
    // pulled run, its results and the flag are in the state when the sync says it is done.
    void aNewDataFolderShowsTheCloudRowsAtSignIn() {
        const QString email = seedCloud(m_stack->config());
        NewComputer computer(m_stack->config());
        awaitTask(computer.machine.auth.signInWithPassword(email, password));
        computer.start();
        AppState& state = *computer.state;
        QSignalSpy synced(&state, &AppState::signInSyncDone);
        QVERIFY(synced.wait(60'000));

        QCOMPARE(state.cloudSyncError(), std::nullopt);
        QCOMPARE(state.history().size(), 1);
        QCOMPARE(state.history().first().runAt, runAt);
        QVERIFY(state.displayedResults().has_value());
        QCOMPARE(state.displayedResults()->interviews.size(), 1);
        QCOMPARE(state.displayedResults()->interviews.first().uid, QStringLiteral("m1"));
        QCOMPARE(state.flags().value(QStringLiteral("m1")), QStringLiteral("applied"));
        // A pulled run is history, not a scan that just ended: nothing is announced, now or later.
        QCOMPARE(state.lastSeenRunId(), state.history().first().id);
        awaitTask(state.detectNewRun());
        QVERIFY(computer.notifier.shown.isEmpty());
        QVERIFY(!shown<QWidget>(*computer.shell, "syncError"));
    }

    // "Sign out" right after a flag, while the backend is still taking it: the flag still reaches
    // the cloud before the session ends, so the user's other computers pull it.
    void aFlagSetJustBeforeSignOutReachesTheCloud() {
        const QString email = seedCloud(m_stack->config());
        NewComputer computer(m_stack->config());
        awaitTask(computer.machine.auth.signInWithPassword(email, password));
        computer.start();
        AppState& state = *computer.state;
        QSignalSpy synced(&state, &AppState::signInSyncDone);
        QVERIFY(synced.wait(60'000));

        detach(state.setFlag(QStringLiteral("m2"), QStringLiteral("not_interested")), QStringLiteral("test"));
        QCOMPARE(state.cloudWritesUnderWay(), 1);
        awaitTask(state.signOut());
        QVERIFY(!computer.machine.auth.currentSession());
        QCOMPARE(state.cloudWritesUnderWay(), 0);

        MachinePlaces places;
        CloudMachine reader(m_stack->config(), places.service, places.settingsFile());
        awaitTask(reader.auth.signInWithPassword(email, password));
        PostgrestTables tables(reader.auth);
        QStringList flagged;
        const QJsonArray rows = awaitTask(tables.select({QStringLiteral("email_flags"),
                                                         QStringLiteral("*"),
                                                         {{QStringLiteral("user_id"), reader.auth.currentUser()->id}},
                                                         {},
                                                         {}}));
        for (const QJsonValue& row : rows)
            flagged.append(row[QStringLiteral("uid")].toString() + '=' + row[QStringLiteral("flag")].toString());
        flagged.sort();
        QCOMPARE(flagged, (QStringList{QStringLiteral("m1=applied"), QStringLiteral("m2=not_interested")}));
    }

    // The backend stops after the state has read it; then the user signs in. The import finds
    // nobody: the shell says so in its strip. Once the backend runs again, "Try Again" brings the
    // rows in and the strip goes.
    void aFailedPullIsShownUntilASyncWorks() {
        const QString email = seedCloud(m_stack->config());
        NewComputer computer(m_stack->config());
        awaitTask(computer.machine.auth.initialize());
        computer.start();
        AppState& state = *computer.state;
        QTRY_VERIFY_WITH_TIMEOUT(state.serverOnline() && !state.config().isEmpty(), 60'000);
        awaitTask(state.serverManager().stop());
        QSignalSpy synced(&state, &AppState::signInSyncDone);
        awaitTask(computer.machine.auth.signInWithPassword(email, password));
        QVERIFY(synced.wait(60'000));

        QVERIFY(state.cloudSyncError().has_value());
        QVERIFY2(state.cloudSyncError()->startsWith(QStringLiteral("ClientException: ")),
                 qPrintable(*state.cloudSyncError()));
        QVERIFY(state.history().isEmpty());
        MainShell& shell = *computer.shell;
        QTRY_VERIFY(shown<QWidget>(shell, "syncError"));
        auto* text = shell.findChild<QWidget*>(QStringLiteral("syncErrorText"));
        QCOMPARE(text->accessibleName(), ShellText::syncFailureText(*state.cloudSyncError()));

        detach(state.serverManager().start(), QStringLiteral("test"));
        QTRY_VERIFY_WITH_TIMEOUT(state.serverOnline(), 60'000);
        auto* retry = shown<QPushButton>(shell, "syncRetry");
        QVERIFY(retry && retry->isEnabled());
        QTest::mouseClick(retry, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(synced.size(), 2, 60'000);
        QCOMPARE(state.cloudSyncError(), std::nullopt);
        QCOMPARE(state.history().size(), 1);
        QCOMPARE(state.flags().value(QStringLiteral("m1")), QStringLiteral("applied"));
        QTRY_VERIFY(!shown<QWidget>(shell, "syncError"));
    }
};

QUILLORY_TEST_MAIN(SignInSyncTest)
#include "sign_in_sync_test.moc"
