#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include "backend_process.h"
#include "components/status_dot.h"
#include "coro_test.h"
#include "screens/settings/server_section.h"
#include "state_rig.h"
#include "theme/app_colors.h"

namespace {

template <typename T>
T* child(QObject& parent, const char* name) {
    T* found = parent.findChild<T*>(QString::fromLatin1(name));
    if (!found) qFatal("no child %s", name);
    return found;
}

}  // namespace

class ServerSectionTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QApplication::setQuitOnLastWindowClosed(false); }

    // No executable and nothing answering: the hand-start instructions instead of an error.
    void developmentModeWithoutExecutable() {
        StateRig rig(nullptr, [](FakeBackend& backend) { backend.setOnline(false); });
        QVERIFY(rig.waitReady());
        QTRY_COMPARE(rig.state->serverManager().status(), ServerStatus::Stopped);
        ServerSection section(*rig.state);
        section.show();
        QCOMPARE(child<QLabel>(section, "serverStatus")->text(), "Server: Stopped");
        QVERIFY(child<QWidget>(section, "serverDevMode")->isVisible());
        QVERIFY(child<QLabel>(section, "serverDevModeText")->text().contains("./run.sh"));
        QVERIFY(!child<QLabel>(section, "serverMessage")->isVisible());
        QVERIFY(child<QPushButton>(section, "serverStart")->isVisible());
        QVERIFY(!child<QPushButton>(section, "serverStop")->isVisible());
        QVERIFY(child<QPushButton>(section, "serverRestart")->isEnabled());
        QVERIFY(!child<QWidget>(section, "serverAtLogin")->isEnabled());

        // The backend started by hand is found on the next Start.
        rig.backend.setOnline(true);
        QTest::mouseClick(child<QPushButton>(section, "serverStart"), Qt::LeftButton);
        QTRY_COMPARE(child<QLabel>(section, "serverStatus")->text(), "Server: Running");
        QVERIFY(!child<QWidget>(section, "serverDevMode")->isVisible());
        QCOMPARE(child<StatusDot>(section, "serverDot")->colour(), FixedColors::successGreen);
    }

    void startStopRestartTheRealBackend() {
        QTemporaryDir data;
        const int port = freePort();
        qputenv("QUILLORY_PORT", QByteArray::number(port));
        StateRig rig(nullptr, {}, ServerPlaces{serverBinary(), data.path(), port});
        ServerManager& manager = rig.state->serverManager();
        QTRY_VERIFY_WITH_TIMEOUT(manager.status() == ServerStatus::Running && manager.processId() > 0, 30000);
        ServerSection section(*rig.state);
        section.show();
        auto* status = child<QLabel>(section, "serverStatus");
        auto* start = child<QPushButton>(section, "serverStart");
        auto* stop = child<QPushButton>(section, "serverStop");
        QCOMPARE(status->text(), "Server: Running");
        QVERIFY(stop->isVisible() && !start->isVisible());
        QCOMPARE(child<QLabel>(section, "serverData")->toolTip(), "Data: " + data.path());

        QTest::mouseClick(stop, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(status->text(), "Server: Stopped", 15000);
        QTRY_COMPARE_WITH_TIMEOUT(statusCode(port, 500), 0, 15000);
        QVERIFY(start->isVisible() && !stop->isVisible());

        QTest::mouseClick(start, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(status->text(), "Server: Running", 30000);
        const qint64 first = manager.processId();
        QVERIFY(first > 0);

        QTest::mouseClick(child<QPushButton>(section, "serverRestart"), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(manager.processId() > 0 && manager.processId() != first, 30000);
        QTRY_COMPARE_WITH_TIMEOUT(status->text(), "Server: Running", 30000);
        QCOMPARE(statusCode(port), 200);
        awaitTask(manager.stop());
        QCOMPARE(statusCode(port, 500), 0);
        qunsetenv("QUILLORY_PORT");
    }
};

QTEST_MAIN(ServerSectionTest)
#include "server_section_test.moc"
