#pragma once

#include <QString>
#include <memory>

// The desktop's notification facility. Showing a notification never fails for the caller: a
// platform without a notification service logs that once and shows nothing.
class Notifier {
public:
    virtual ~Notifier() = default;
    // Shown at once, with sound where the platform has it, without actions.
    virtual void show(const QString& title, const QString& body) = 0;
};

// The platform's implementation: freedesktop notifications over D-Bus on Linux, the user
// notification centre on macOS. `applicationName` is the sender shown by the desktop.
std::unique_ptr<Notifier> makePlatformNotifier(const QString& applicationName);
