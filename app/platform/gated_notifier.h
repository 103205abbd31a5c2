#pragma once

#include <QString>
#include <deque>
#include <functional>
#include <memory>

#include "platform/notifier.h"
#include "services/lifetime_guard.h"

// A notification centre that shows an app's notices only once the user has allowed them: macOS's
// user notification centre (notifier_macos.mm), a fake in tests.
class NotificationCentre {
public:
    virtual ~NotificationCentre() = default;
    // requestAuthorizationWithOptions:completionHandler:. Only an app's first request asks the user;
    // later ones answer at once with what the user chose, which System Settings may have changed
    // since. `answered` runs once, later, on a thread of the centre's own.
    virtual void requestPermission(std::function<void(bool allowed)> answered) = 0;
    // addNotificationRequest:withCompletionHandler:. A notice posted while not allowed is lost.
    virtual void post(const QString& title, const QString& body) = 0;
};

// The notifier over such a centre. Permission is asked with the first notice, when the user sees
// why, rather than at launch; notices wait for the answer and are posted once it allows them. A
// refusal drops them (logged once), and the next notice asks again, so a change in System Settings
// counts without a restart. Lives on the GUI thread.
class GatedNotifier : public Notifier {
public:
    explicit GatedNotifier(std::unique_ptr<NotificationCentre> centre);
    ~GatedNotifier() override;
    void show(const QString& title, const QString& body) override;

    // Notices kept while an answer is awaited; the oldest beyond these are dropped.
    static constexpr size_t kMaxWaiting = 8;

private:
    struct Notice {
        QString title;
        QString body;
    };
    enum class Permission { unknown, asking, allowed };

    void ask();
    void answered(bool allowed);

    std::unique_ptr<NotificationCentre> m_centre;
    Permission m_permission = Permission::unknown;
    std::deque<Notice> m_waiting;
    bool m_refusalLogged = false;
    LifetimeGuard m_lifetime;
};
