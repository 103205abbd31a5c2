// The backend dies under the running app: the window says "Server offline" and shows the offline
// panel, the app's process manager starts a new backend on its own, and the window comes back
// online without the person doing anything.
#include <QTest>
#include <csignal>

#include "backend_process.h"
#include "entry.h"
#include "journey_main.h"
#include "journey_rig.h"
#include "services/app_state.h"
#include "services/server_manager.h"

using namespace Journey;

class OfflineJourney : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void backendKilledAndRelaunched() {
        JourneyCamera camera(QStringLiteral("offline"));
        DevStack stack;
        QVERIFY2(stack.isUp(), qPrintable(stack.failure()));
        prepareEnvironment();

        JourneyApp quillory(camera);
        QVERIFY(QTest::qWaitForWindowExposed(&quillory.window()));
        QTRY_COMPARE_WITH_TIMEOUT(textOf(QStringLiteral("serverText")), QStringLiteral("Server online"), 60'000);
        QTRY_VERIFY(visible(QStringLiteral("dashboardTitle")));
        QVERIFY(!visible(QStringLiteral("offlinePanel")));
        camera.shoot(QStringLiteral("online"));

        // The process the app started, as the system lists it: killed from outside, as a crash would.
        ServerManager& manager = quillory.app().state().serverManager();
        const qint64 first = manager.processId();
        QVERIFY(first > 0);
        QCOMPARE(statusCode(qEnvironmentVariableIntValue("QUILLORY_PORT")), 200);
        QCOMPARE(::kill(static_cast<pid_t>(first), SIGKILL), 0);

        QTRY_COMPARE_WITH_TIMEOUT(textOf(QStringLiteral("serverText")), QStringLiteral("Server offline"), 30'000);
        QTRY_VERIFY(visible(QStringLiteral("offlinePanel")));
        camera.shoot(QStringLiteral("offline"));

        QTRY_COMPARE_WITH_TIMEOUT(textOf(QStringLiteral("serverText")), QStringLiteral("Server online"), 60'000);
        QTRY_VERIFY(!visible(QStringLiteral("offlinePanel")));
        QTRY_VERIFY(visible(QStringLiteral("dashboardTitle")));
        const qint64 second = manager.processId();
        QVERIFY(second > 0 && second != first);
        QCOMPARE(statusCode(qEnvironmentVariableIntValue("QUILLORY_PORT")), 200);
        camera.shoot(QStringLiteral("online-again"));
    }
};

QUILLORY_JOURNEY_MAIN(OfflineJourney)
#include "offline_journey.moc"
