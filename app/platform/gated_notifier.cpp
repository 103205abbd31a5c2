#include "platform/gated_notifier.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <utility>

#include "services/app_log.h"

GatedNotifier::GatedNotifier(std::unique_ptr<NotificationCentre> centre) : m_centre(std::move(centre)) {}

GatedNotifier::~GatedNotifier() {
    m_lifetime.end();
}

void GatedNotifier::show(const QString& title, const QString& body) {
    if (m_permission == Permission::allowed) {
        m_centre->post(title, body);
        return;
    }
    m_waiting.push_back({title, body});
    if (m_waiting.size() > kMaxWaiting) m_waiting.pop_front();
    if (m_permission == Permission::unknown) ask();
}

void GatedNotifier::ask() {
    m_permission = Permission::asking;
    // The answer comes on the centre's thread, possibly after this notifier is gone: it only reads
    // the witness there (thread-safe) and hands the rest to the GUI thread, where this object is
    // destroyed, so the second look cannot race the destructor. The application outlives every
    // notifier, so it is still there to take the hand-over.
    const LifetimeGuard::Witness alive = m_lifetime.witness();
    m_centre->requestPermission([this, alive](bool allowed) {
        QCoreApplication* application = QCoreApplication::instance();
        if (!alive || !application) return;
        QMetaObject::invokeMethod(
            application,
            [this, alive, allowed] {
                if (alive) answered(allowed);
            },
            Qt::QueuedConnection);
    });
}

void GatedNotifier::answered(bool allowed) {
    if (m_permission != Permission::asking) return;
    std::deque<Notice> waiting = std::exchange(m_waiting, {});
    if (!allowed) {
        m_permission = Permission::unknown;
        if (!std::exchange(m_refusalLogged, true))
            appLog(QStringLiteral("[Notifier] notifications not allowed; allow Quillory in System Settings"));
        return;
    }
    m_permission = Permission::allowed;
    for (const Notice& notice : waiting) m_centre->post(notice.title, notice.body);
}
