// A fire-and-forget task's failure reaches the log with its text, except a cloud request that
// found no connection, which its owner retries.
#include <qcoro/qcorotimer.h>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <stdexcept>

#include "log_capture.h"
#include "services/cloud/cloud_errors.h"
#include "services/detach.h"

namespace {

using namespace std::chrono_literals;

// Fails only after the caller has moved on, as a detached network call does.
template <typename Failure>
QCoro::Task<int> failLater(Failure failure, bool* finished) {
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(10ms);
    co_await timer;
    *finished = true;
    throw failure;
}

QCoro::Task<void> succeedLater(bool* finished) {
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(10ms);
    co_await timer;
    *finished = true;
}

}  // namespace

class DetachTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void appFailureIsLoggedWithItsText() {
        LogCapture log;
        bool finished = false;
        detach(failLater(AppException("The cloud refused the row"), &finished), QStringLiteral("Sync"));
        QVERIFY(!finished);
        QTRY_VERIFY(finished);
        QTRY_COMPARE(log.startingWith("[Sync]"), QStringList({"[Sync] failed: Exception: The cloud refused the row"}));
    }

    void otherFailureIsLoggedWithWhatItSays() {
        LogCapture log;
        bool finished = false;
        detach(failLater(std::runtime_error("socket closed"), &finished), QStringLiteral("Heartbeat"));
        QTRY_VERIFY(finished);
        QTRY_COMPARE(log.startingWith("[Heartbeat]"), QStringList({"[Heartbeat] failed: socket closed"}));
    }

    void offlineCloudRequestStaysQuiet() {
        LogCapture log;
        bool finished = false;
        detach(failLater(AuthRetryableFetchException("Connection refused"), &finished), QStringLiteral("Refresh"));
        QTRY_VERIFY(finished);
        QTest::qWait(50);  // the watcher has had its turn
        QVERIFY(log.startingWith("[Refresh]").isEmpty());
    }

    void successLogsNothing() {
        LogCapture log;
        bool finished = false;
        detach(succeedLater(&finished), QStringLiteral("Load"));
        QTRY_VERIFY(finished);
        QTest::qWait(50);
        QVERIFY(log.startingWith("[Load]").isEmpty());
    }
};

QTEST_GUILESS_MAIN(DetachTest)
#include "detach_test.moc"
