// The desktop notifier where no notification service can be reached: nothing fails, one log line.
#include <QTest>

#include "log_capture.h"
#include "platform/notifier.h"

class NotifierTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void aMissingServiceIsLoggedOnce() {
        // A bus address where nothing listens: the session bus cannot be reached.
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/quillory-test-bus");
        LogCapture log;
        std::unique_ptr<Notifier> notifier = makePlatformNotifier("Quillory");
        notifier->show(QString::fromUtf8("📬 Quillory — Scan Complete"), "1 listing");
        notifier->show(QString::fromUtf8("📬 Quillory — Scan Complete"), "2 listings");
        QTRY_COMPARE(log.startingWith("[Notifier] desktop notifications unavailable: ").size(), 1);
        QTest::qWait(100);
        QCOMPARE(log.startingWith("[Notifier] ").size(), 1);
    }
};

QTEST_GUILESS_MAIN(NotifierTest)
#include "notifier_test.moc"
