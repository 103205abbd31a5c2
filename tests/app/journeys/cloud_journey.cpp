// Cloud mode on the emulator: a new account signed up, signed out and in again, a scan and a flag
// that sync up; then, signed out, the app on a second data folder signs in and pulls the scan history
// and the flag back down.
#include <QAction>
#include <QMenu>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include "backend_process.h"
#include "entry.h"
#include "journey_main.h"
#include "journey_rig.h"
#include "quillory_app.h"
#include "screens/login/user_badge.h"
#include "screens/results/email_card.h"

using namespace Journey;

namespace {

const QString hireBoard = QStringLiteral("Your daily job digest: 2 matches");
const QString linkUp = QStringLiteral("3 new jobs for you: C++ developer");

bool signIn(const QString& email, const QString& password) {
    return type(QStringLiteral("loginEmail"), email) && type(QStringLiteral("loginPassword"), password) &&
           click(QStringLiteral("loginSubmit")) &&
           QTest::qWaitFor([] { return visible(QStringLiteral("userBadge")) != nullptr; }, 60'000);
}

// The badge's menu, as a person opens it, and its "Sign out".
bool signOut() {
    if (!click(QStringLiteral("userBadge"))) return false;
    if (!QTest::qWaitFor([] { return visible<QMenu>(QStringLiteral("userMenu")) != nullptr; }, 10'000)) return false;
    auto* action = visible<QMenu>(QStringLiteral("userMenu"))->findChild<QAction*>(QStringLiteral("signOut"));
    if (!action) return false;
    action->trigger();
    return QTest::qWaitFor([] { return visible(QStringLiteral("loginScreen")) != nullptr; }, 30'000);
}

int shownCount(const QString& name) {
    int count = 0;
    for (QWidget* top : QApplication::topLevelWidgets())
        for (QWidget* found : top->findChildren<QWidget*>(name)) count += found->isVisible();
    return count;
}

}  // namespace

class CloudJourney : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void signUpScanAndPullOnASecondDataFolder() {
        JourneyCamera camera(QStringLiteral("cloud"));
        DevStack stack({QStringLiteral("--cloud")});
        QVERIFY2(stack.isUp(), qPrintable(stack.failure()));
        prepareEnvironment(true);
        const QString email =
            QStringLiteral("journey-%1@quillory.test").arg(QUuid::createUuid().toString(QUuid::Id128));
        const QString password = QStringLiteral("correct horse %1").arg(QUuid::createUuid().toString(QUuid::Id128));

        {
            JourneyApp quillory(camera);
            QVERIFY(QTest::qWaitForWindowExposed(&quillory.window()));
            QTRY_VERIFY_WITH_TIMEOUT(visible(QStringLiteral("loginScreen")), 30'000);
            QVERIFY(click(QStringLiteral("loginSwitch")));
            QTRY_COMPARE(textOf(QStringLiteral("loginHeading")), QStringLiteral("Create your account"));
            QVERIFY(signIn(email, password));
            camera.shoot(QStringLiteral("signed-up"));
            QVERIFY(signOut());
            QTRY_COMPARE(textOf(QStringLiteral("loginHeading")), QStringLiteral("Welcome back"));
            QVERIFY(signIn(email, password));
            camera.shoot(QStringLiteral("signed-in"));

            QTRY_COMPARE_WITH_TIMEOUT(textOf(QStringLiteral("serverText")), QStringLiteral("Server online"), 60'000);
            QTRY_VERIFY_WITH_TIMEOUT(visible(QStringLiteral("scanNow")), 30'000);
            QVERIFY(click(QStringLiteral("scanNow")));
            QTRY_VERIFY_WITH_TIMEOUT(!visible(QStringLiteral("gettingStarted")), 120'000);
            QVERIFY(click(QStringLiteral("railResults")));
            QTRY_VERIFY_WITH_TIMEOUT(cardWithSubject(hireBoard), 30'000);
            QVERIFY(click(cardWithSubject(hireBoard)));
            QTRY_VERIFY(inExpandedCard(hireBoard, QStringLiteral("notInterested")));
            QVERIFY(click(inExpandedCard(hireBoard, QStringLiteral("notInterested"))));
            QTRY_VERIFY(!cardWithSubject(hireBoard));
            camera.shoot(QStringLiteral("scanned-and-flagged"));
            // At once, as a person would: the run and the flag are still on their way to the cloud.
            QVERIFY(signOut());
            QVERIFY(quillory.closeWindow());
        }

        // Another data folder, as on a second computer: nothing local, everything from the cloud.
        QTemporaryDir second;
        qputenv("XDG_DATA_HOME", second.path().toUtf8());
        qputenv("QUILLORY_PORT", QByteArray::number(freePort()));
        JourneyApp again(camera);
        QVERIFY(QTest::qWaitForWindowExposed(&again.window()));
        QTRY_VERIFY_WITH_TIMEOUT(visible(QStringLiteral("loginScreen")), 30'000);
        // Signed in at once, while the app still starts the backend of this empty data folder.
        QVERIFY(signIn(email, password));
        QTRY_COMPARE_WITH_TIMEOUT(shownCount(QStringLiteral("historyRow")), 1, 60'000);
        camera.shoot(QStringLiteral("history-pulled"));
        QVERIFY(!visible(QStringLiteral("syncError")));
        QVERIFY(click(QStringLiteral("railResults")));
        QTRY_VERIFY_WITH_TIMEOUT(cardWithSubject(linkUp), 30'000);
        // The flag came along: the listing marked "Not Interested" elsewhere stays out of view.
        QTRY_VERIFY(!cardWithSubject(hireBoard));
        camera.shoot(QStringLiteral("results-pulled"));
    }
};

QUILLORY_JOURNEY_MAIN(CloudJourney)
#include "cloud_journey.moc"
