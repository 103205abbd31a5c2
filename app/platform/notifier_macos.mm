// macOS: the user notification centre. Built only on Apple platforms, with ARC. Nothing here
// decides when to ask or post: that is GatedNotifier's (gated_notifier.cpp), tested on every
// platform; these are the thin calls it makes.
#import <Foundation/Foundation.h>
#import <UserNotifications/UserNotifications.h>

#include "platform/gated_notifier.h"
#include "platform/notifier.h"
#include "services/app_log.h"

#if !__has_feature(objc_arc)
#error "notifier_macos.mm must be built with -fobjc-arc"
#endif

// By default the centre keeps an app's notices out of sight while that app is in front; the scan
// summary is worth seeing then too.
@interface QuilloryNoticePresenter : NSObject <UNUserNotificationCenterDelegate>
@end

@implementation QuilloryNoticePresenter
- (void)userNotificationCenter:(UNUserNotificationCenter*)center
       willPresentNotification:(UNNotification*)notification
         withCompletionHandler:(void (^)(UNNotificationPresentationOptions))completionHandler {
    completionHandler(UNNotificationPresentationOptionBanner | UNNotificationPresentationOptionList |
                      UNNotificationPresentationOptionSound);
}
@end

namespace {

class UserNotificationCentre : public NotificationCentre {
public:
    // The delegate is set before the first notice can arrive; the centre holds it weakly, so this
    // object keeps it.
    UserNotificationCentre() : m_presenter([[QuilloryNoticePresenter alloc] init]) {
        [UNUserNotificationCenter currentNotificationCenter].delegate = m_presenter;
    }

    ~UserNotificationCentre() override {
        UNUserNotificationCenter* centre = [UNUserNotificationCenter currentNotificationCenter];
        if (centre.delegate == m_presenter) centre.delegate = nil;
    }

    void requestPermission(std::function<void(bool allowed)> answered) override {
        [[UNUserNotificationCenter currentNotificationCenter]
            requestAuthorizationWithOptions:(UNAuthorizationOptionAlert | UNAuthorizationOptionSound)
                          completionHandler:^(BOOL granted, NSError* error) {
                            if (error)
                                appLog(QStringLiteral("[Notifier] permission request failed: ") +
                                       QString::fromNSString(error.localizedDescription));
                            answered(granted == YES);
                          }];
    }

    void post(const QString& title, const QString& body) override {
        UNMutableNotificationContent* content = [[UNMutableNotificationContent alloc] init];
        content.title = title.toNSString();
        content.body = body.toNSString();
        content.sound = [UNNotificationSound defaultSound];
        UNNotificationRequest* request = [UNNotificationRequest requestWithIdentifier:[NSUUID UUID].UUIDString
                                                                              content:content
                                                                              trigger:nil];
        [[UNUserNotificationCenter currentNotificationCenter]
            addNotificationRequest:request
             withCompletionHandler:^(NSError* error) {
               if (error)
                   appLog(QStringLiteral("[Notifier] notice not shown: ") +
                          QString::fromNSString(error.localizedDescription));
             }];
    }

private:
    QuilloryNoticePresenter* m_presenter;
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
    return std::make_unique<GatedNotifier>(std::make_unique<UserNotificationCentre>());
}
