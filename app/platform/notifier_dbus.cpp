#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>

#include "platform/notifier.h"
#include "services/app_log.h"

namespace {

// org.freedesktop.Notifications: Notify(app_name, replaces_id, app_icon, summary, body, actions,
// hints, expire_timeout). The call is asynchronous so a slow notification daemon never blocks the
// interface; its failure is only logged, and only once per process.
class DbusNotifier : public Notifier {
public:
    explicit DbusNotifier(QString applicationName) : m_applicationName(std::move(applicationName)) {}

    void show(const QString& title, const QString& body) override {
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (!bus.isConnected()) {
            reportMissing(QStringLiteral("no session bus"));
            return;
        }
        QDBusMessage call = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
            QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
        QVariantMap hints;
        hints.insert(QStringLiteral("urgency"), QVariant::fromValue<uchar>(1));
        call << m_applicationName << uint(0) << QString() << title << body << QStringList() << hints << int(-1);
        auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call));
        QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [](QDBusPendingCallWatcher* w) {
            const QDBusPendingReply<uint> reply = *w;
            if (reply.isError()) reportMissing(reply.error().message());
            w->deleteLater();
        });
    }

private:
    // Process-wide: the answer may arrive after this notifier is gone.
    static void reportMissing(const QString& reason) {
        static bool reported = false;
        if (reported) return;
        reported = true;
        appLog(QStringLiteral("[Notifier] desktop notifications unavailable: ") + reason);
    }

    QString m_applicationName;
};

}  // namespace

std::unique_ptr<Notifier> makePlatformNotifier(const QString& applicationName) {
    return std::make_unique<DbusNotifier>(applicationName);
}
