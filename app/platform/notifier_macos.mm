// macOS: the user notification centre. Built only on Apple platforms.
#import <Foundation/Foundation.h>
#import <UserNotifications/UserNotifications.h>

#include "platform/notifier.h"
#include "services/app_log.h"

namespace {

class MacNotifier : public Notifier {
public:
    MacNotifier() {
        UNUserNotificationCenter* centre = [UNUserNotificationCenter currentNotificationCenter];
        [centre requestAuthorizationWithOptions:(UNAuthorizationOptionAlert | UNAuthorizationOptionSound)
                              completionHandler:^(BOOL granted, NSError* error) {
                                if (!granted || error) appLog(QStringLiteral("[Notifier] notifications not allowed"));
                              }];
    }

    void show(const QString& title, const QString& body) override {
        UNMutableNotificationContent* content = [[UNMutableNotificationContent alloc] init];
        content.title = title.toNSString();
        content.body = body.toNSString();
        content.sound = [UNNotificationSound defaultSound];
        UNNotificationRequest* request =
            [UNNotificationRequest requestWithIdentifier:[[NSUUID UUID] UUIDString] content:content trigger:nil];
        [[UNUserNotificationCenter currentNotificationCenter] addNotificationRequest:request
                                                               withCompletionHandler:nil];
    }
};

// Outside an app bundle (a developer running the bare executable) the notification centre raises an
// Objective-C exception on first use, which would end the process; there is nobody to notify then.
class SilentNotifier : public Notifier {
public:
    void show(const QString&, const QString&) override {}
};

}  // namespace

std::unique_ptr<Notifier> makePlatformNotifier(const QString&) {
    if ([[NSBundle mainBundle] bundleIdentifier] == nil) {
        appLog(QStringLiteral("[Notifier] not running from an app bundle; notifications are off"));
        return std::make_unique<SilentNotifier>();
    }
    return std::make_unique<MacNotifier>();
}
