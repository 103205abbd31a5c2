// The notifier over a notification centre that must be allowed first (macOS), against a fake centre
// that keeps the documented rules: one prompt per app, answers later on the centre's own thread,
// notices of an app not allowed are lost.
#include "platform/gated_notifier.h"

#include <QCoreApplication>
#include <QTest>

#include "fake_notification_centre.h"
#include "log_capture.h"

using Shown = FakeCentreState::Shown;
using Setting = FakeCentreState::Setting;

class GatedNotifierTest : public QObject {
    Q_OBJECT

    std::shared_ptr<FakeCentreState> state;
    std::unique_ptr<GatedNotifier> notifier;

private Q_SLOTS:
    void init() {
        state = std::make_shared<FakeCentreState>();
        notifier = std::make_unique<GatedNotifier>(std::make_unique<FakeNotificationCentre>(state));
    }

    void cleanup() {
        notifier.reset();
        state->settle();
        QCoreApplication::processEvents();
    }

    void theFirstNoticeAsksAndWaitsUntilItIsAllowed() {
        QCOMPARE(state->requests, 0);  // not at launch
        notifier->show("Scan Complete", "1 interview");
        notifier->show("Scan Complete", "2 listings");
        QCOMPARE(state->prompts, 1);
        QCOMPARE(state->requests, 1);  // the second notice waits on the same question
        QTest::qWait(50);
        QCOMPARE(state->shown.size() + state->lost, 0);

        state->answerPrompt(true);
        QTRY_COMPARE(state->shown, (QList<Shown>{{"Scan Complete", "1 interview"}, {"Scan Complete", "2 listings"}}));
        notifier->show("Scan Complete", "3 rejections");
        QCOMPARE(state->shown.size(), 3);  // allowed: posted at once, without asking again
        QCOMPARE(state->requests, 1);
        QCOMPARE(state->lost, 0);
        // The centre answered on its own thread; the notices were still posted from this one.
        QCOMPARE(state->postingThreads, QList<QThread*>(3, QThread::currentThread()));
    }

    void aRefusalDropsTheNoticesAndTheNextNoticeAsksAgain() {
        LogCapture log;
        notifier->show("Scan Complete", "1 interview");
        state->answerPrompt(false);
        QTRY_COMPARE(log.startingWith("[Notifier] notifications not allowed").size(), 1);

        notifier->show("Scan Complete", "2 listings");
        QTRY_COMPARE(state->requests, 2);
        state->settle();
        QTest::qWait(50);
        QCOMPARE(state->prompts, 1);  // the user is asked once; the second request reads the setting
        QCOMPARE(log.startingWith("[Notifier] ").size(), 1);

        state->changeSetting(Setting::allowed);  // in System Settings
        notifier->show("Scan Complete", "3 rejections");
        QTRY_COMPARE(state->shown, (QList<Shown>{{"Scan Complete", "3 rejections"}}));
        QCOMPARE(state->lost, 0);
    }

    void noticesWaitingForTheAnswerAreBounded() {
        const int sent = int(GatedNotifier::kMaxWaiting) + 3;
        for (int i = 0; i < sent; ++i) notifier->show("Scan Complete", QString::number(i));
        state->answerPrompt(true);
        QList<Shown> latest;
        for (int i = sent - int(GatedNotifier::kMaxWaiting); i < sent; ++i)
            latest.append({"Scan Complete", QString::number(i)});
        QTRY_COMPARE(state->shown, latest);
    }

    void anAnswerAfterTheNotifierIsGoneTouchesNothing() {
        notifier->show("Scan Complete", "1 interview");
        notifier.reset();
        state->answerPrompt(true);
        state->settle();
        QCoreApplication::processEvents();
        QTest::qWait(50);
        QCOMPARE(state->shown.size() + state->lost, 0);
    }
};

QTEST_GUILESS_MAIN(GatedNotifierTest)
#include "gated_notifier_test.moc"
