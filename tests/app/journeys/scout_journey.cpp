// The Scout page on the developer stack's job-service stand-in and model rules: a run, the graded
// cards, feedback that hides one — and after the app is closed and opened again, it stays hidden.
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include "entry.h"
#include "journey_main.h"
#include "journey_rig.h"
#include "quillory_app.h"
#include "screens/scout/job_card.h"

using namespace Journey;

namespace {

// Titles of the job cards on screen, top to bottom (cards of earlier redraws wait hidden for deletion).
QStringList shownTitles() {
    QList<JobCard*> cards;
    for (QWidget* top : QApplication::topLevelWidgets())
        for (JobCard* card : top->findChildren<JobCard*>())
            if (card->isVisible()) cards.append(card);
    std::sort(cards.begin(), cards.end(),
              [](JobCard* a, JobCard* b) { return a->mapToGlobal(QPoint()).y() < b->mapToGlobal(QPoint()).y(); });
    QStringList titles;
    for (JobCard* card : cards) titles << card->findChild<QLabel*>(QStringLiteral("jobTitle"))->text();
    return titles;
}

JobCard* shownCard(const QString& title) {
    for (QWidget* top : QApplication::topLevelWidgets())
        for (JobCard* card : top->findChildren<JobCard*>())
            if (card->isVisible() && card->findChild<QLabel*>(QStringLiteral("jobTitle"))->text() == title) return card;
    return nullptr;
}

}  // namespace

class ScoutJourney : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void runGradeHideAndKeepHidden() {
        JourneyCamera camera(QStringLiteral("scout"));
        DevStack stack;
        QVERIFY2(stack.isUp(), qPrintable(stack.failure()));
        prepareEnvironment();

        QStringList before;
        QString hidden;
        {
            JourneyApp quillory(camera);
            QVERIFY(QTest::qWaitForWindowExposed(&quillory.window()));
            QTRY_COMPARE_WITH_TIMEOUT(textOf(QStringLiteral("serverText")), QStringLiteral("Server online"), 60'000);
            QVERIFY(click(QStringLiteral("railScout")));
            QTRY_VERIFY_WITH_TIMEOUT(visible(QStringLiteral("runScout")), 30'000);
            QVERIFY(shownTitles().isEmpty());
            camera.shoot(QStringLiteral("scout-page"));

            QVERIFY(click(QStringLiteral("runScout")));
            QTRY_VERIFY_WITH_TIMEOUT(textOf(QStringLiteral("scoutStatus")).startsWith(QString::fromUtf8("Done — ")),
                                     120'000);
            QTRY_VERIFY(shownTitles().size() >= 2);
            before = shownTitles();
            // The model's grades order the cards: the two it rated highest lead.
            QCOMPARE(before.mid(0, 2), (QStringList{QStringLiteral("Desktop Support Engineer - Remote"),
                                                    QStringLiteral("IT Support Specialist")}));
            camera.shoot(QStringLiteral("cards"));

            hidden = before.at(1);
            auto* badMatch = shownCard(hidden)->findChild<QToolButton*>(QStringLiteral("feedback:bad_match"));
            QVERIFY(click(badMatch));
            QStringList expected = before;
            expected.removeAll(hidden);
            QTRY_COMPARE(shownTitles(), expected);
            camera.shoot(QStringLiteral("card-hidden"));
            QVERIFY(quillory.closeWindow());
        }

        // The app opened again on the same data: the stored cards come back, without the hidden one.
        JourneyApp again(camera);
        QVERIFY(QTest::qWaitForWindowExposed(&again.window()));
        QTRY_COMPARE_WITH_TIMEOUT(textOf(QStringLiteral("serverText")), QStringLiteral("Server online"), 60'000);
        QVERIFY(click(QStringLiteral("railScout")));
        QStringList expected = before;
        expected.removeAll(hidden);
        QTRY_COMPARE_WITH_TIMEOUT(shownTitles(), expected, 30'000);
        camera.shoot(QStringLiteral("reopened"));
    }
};

QUILLORY_JOURNEY_MAIN(ScoutJourney)
#include "scout_journey.moc"
