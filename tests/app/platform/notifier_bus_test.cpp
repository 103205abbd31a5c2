// The desktop notifier against a notification service of its own: a private dbus-daemon that this
// test starts and stops, and a stand-in for org.freedesktop.Notifications on it that records each
// Notify call as it arrives on the bus.
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QProcess>
#include <QTest>
#include <QVariantMap>

#include "log_capture.h"
#include "platform/notifier.h"

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");

// A session bus daemon of the test's own, ended by its process id.
class PrivateBus {
public:
    PrivateBus() {
        m_daemon.start(QStringLiteral("dbus-daemon"),
                       {QStringLiteral("--session"), QStringLiteral("--print-address=1"), QStringLiteral("--nofork")});
        if (!m_daemon.waitForStarted(5000)) return;
        while (!m_daemon.canReadLine() && m_daemon.waitForReadyRead(5000)) {
        }
        m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
    }

    ~PrivateBus() { stop(); }

    QString address() const { return m_address; }

    // SIGTERM to the daemon's process id; true when it ended on that.
    bool stop() {
        if (m_daemon.state() == QProcess::NotRunning) return true;
        m_daemon.terminate();
        if (m_daemon.waitForFinished(5000)) return true;
        m_daemon.kill();
        m_daemon.waitForFinished(5000);
        return false;
    }

private:
    QProcess m_daemon;
    QString m_address;
};

// The notification service's side of each call, as it came over the bus.
class FakeNotifications : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    struct Call {
        QDBusMessage message;
        QString appName;
        uint replacesId;
        QString appIcon;
        QString summary;
        QString body;
        QStringList actions;
        QVariantMap hints;
        int expireTimeout;
    };

    QList<Call> calls;
    // The error name to answer with instead of an id.
    QString refuseWith;
    QDBusConnection* connection = nullptr;

public Q_SLOTS:
    uint Notify(const QString& appName, uint replacesId, const QString& appIcon, const QString& summary,
                const QString& body, const QStringList& actions, const QVariantMap& hints, int expireTimeout,
                const QDBusMessage& message) {
        calls.append({message, appName, replacesId, appIcon, summary, body, actions, hints, expireTimeout});
        if (!refuseWith.isEmpty()) {
            message.setDelayedReply(true);
            connection->send(message.createErrorReply(refuseWith, QStringLiteral("Too many notifications")));
            return 0;
        }
        return uint(calls.size());
    }
};

}  // namespace

class NotifierBusTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() {
        m_bus = std::make_unique<PrivateBus>();
        QVERIFY2(m_bus->address().startsWith(QStringLiteral("unix:")), "dbus-daemon did not start");
        // The notifier's session bus, which Qt connects on first use.
        qputenv("DBUS_SESSION_BUS_ADDRESS", m_bus->address().toUtf8());
        m_connection = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(m_bus->address(), QStringLiteral("fake-notifications")));
        QVERIFY(m_connection->isConnected());
        m_fake.connection = m_connection.get();
        QVERIFY(m_connection->registerObject(kPath, &m_fake, QDBusConnection::ExportAllSlots));
        QVERIFY(m_connection->registerService(kService));
    }

    void init() {
        m_fake.calls.clear();
        m_fake.refuseWith.clear();
    }

    void noticeReachesTheServiceAsANotifyCall() {
        std::unique_ptr<Notifier> notifier = makePlatformNotifier(QStringLiteral("Quillory"));
        const QString title = QString::fromUtf8("📬 Quillory — Scan Complete");
        notifier->show(title, QStringLiteral("2 interview requests, 5 job listings"));
        QTRY_COMPARE(m_fake.calls.size(), 1);
        const FakeNotifications::Call& call = m_fake.calls.first();
        QCOMPARE(call.message.service(), QDBusConnection::sessionBus().baseService());
        QCOMPARE(call.message.path(), kPath);
        QCOMPARE(call.message.interface(), kService);
        QCOMPARE(call.message.member(), QStringLiteral("Notify"));
        QCOMPARE(call.message.signature(), QStringLiteral("susssasa{sv}i"));
        QCOMPARE(call.appName, QStringLiteral("Quillory"));
        QCOMPARE(call.replacesId, 0u);
        QCOMPARE(call.appIcon, QString());
        QCOMPARE(call.summary, title);
        QCOMPARE(call.body, QStringLiteral("2 interview requests, 5 job listings"));
        QVERIFY(call.actions.isEmpty());
        // Normal urgency, as a byte: the one hint.
        QCOMPARE(call.hints.keys(), QStringList{QStringLiteral("urgency")});
        QCOMPARE(call.hints.value(QStringLiteral("urgency")).metaType(), QMetaType::fromType<uchar>());
        QCOMPARE(call.hints.value(QStringLiteral("urgency")).value<uchar>(), uchar(1));
        QCOMPARE(call.expireTimeout, -1);
    }

    // Each notice stands on its own: none replaces the one before.
    void eachNoticeIsANewNotification() {
        std::unique_ptr<Notifier> notifier = makePlatformNotifier(QStringLiteral("Quillory"));
        notifier->show(QStringLiteral("first"), QStringLiteral("one"));
        notifier->show(QStringLiteral("second"), QStringLiteral("two"));
        QTRY_COMPARE(m_fake.calls.size(), 2);
        QCOMPARE(m_fake.calls[0].summary, QStringLiteral("first"));
        QCOMPARE(m_fake.calls[1].summary, QStringLiteral("second"));
        QCOMPARE(m_fake.calls[0].replacesId, 0u);
        QCOMPARE(m_fake.calls[1].replacesId, 0u);
    }

    // Last: the notifier reports an unavailable service once per process.
    void aRefusalIsLoggedWithTheServicesReason() {
        LogCapture log;
        m_fake.refuseWith = QStringLiteral("org.freedesktop.Notifications.Error.Full");
        std::unique_ptr<Notifier> notifier = makePlatformNotifier(QStringLiteral("Quillory"));
        notifier->show(QStringLiteral("refused"), QStringLiteral("body"));
        QTRY_COMPARE(
            log.startingWith(QStringLiteral("[Notifier] ")),
            QStringList{QStringLiteral("[Notifier] desktop notifications unavailable: Too many notifications")});
        QCOMPARE(m_fake.calls.size(), 1);
    }

    void cleanupTestCase() {
        m_connection.reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("fake-notifications"));
        QVERIFY2(m_bus->stop(), "dbus-daemon did not end on SIGTERM");
    }

private:
    std::unique_ptr<PrivateBus> m_bus;
    std::unique_ptr<QDBusConnection> m_connection;
    FakeNotifications m_fake;
};

QTEST_GUILESS_MAIN(NotifierBusTest)
#include "notifier_bus_test.moc"
