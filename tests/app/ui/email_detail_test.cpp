/*
 * Opens the email detail dialog and checks its badges, job rows, links, applied mark and ways of
 * closing. Most tests build a Detail, which serves one email as a run's only listing, parses the
 * same JSON again for the dialog and shows it over a plain window. Fakes stand in for the URL
 * opener and the clipboard and record what they are given, so clicks are judged by those records,
 * by the state's flags or by the dialog's own widgets. The last test instead reaches the dialog
 * through a card of the results screen, to see the effect on the list behind it.
 */
#include <QApplication>
#include <QJsonArray>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include "components/action_chip.h"
#include "components/pill_badge.h"
#include "components/snack_bar.h"
#include "coro_test.h"
#include "fake_seams.h"
#include "results_fixture.h"
#include "screens/results/body_panel.h"
#include "screens/results/email_card.h"
#include "screens/results/email_detail_dialog.h"
#include "screens/results/results_screen.h"
#include "state_rig.h"

using namespace ResultsFixture;

namespace {

// Looks up a child that is expected to exist and logs its name if it does not; a null parent
// counts as not found. Checks for absence call findChild directly, which keeps the log quiet.
template <typename T>
T* child(QWidget* parent, const QString& name) {
    T* found = parent ? parent->findChild<T*>(name) : nullptr;
    if (!found) qWarning("no child %s", qPrintable(name));
    return found;
}

// Searches the classification panel only, so the score badges of the job rows do not get mixed in.
QStringList badgeTexts(QWidget* dialog) {
    QStringList texts;
    for (PillBadge* badge : child<QWidget>(dialog, "classificationPanel")->findChildren<PillBadge*>())
        texts << badge->text();
    return texts;
}

// A detail dialog of one email over a plain window, on a rig serving the email's run.
struct Detail {
    explicit Detail(const QJsonObject& mail) : rig(nullptr, serve({run(1, "2025-03-04T09:15:22", {}, {mail}, {})})) {
        ready = rig.waitReady();
        host.resize(1000, 800);
        host.show();
        ready = ready && QTest::qWaitForWindowExposed(&host);
        // The dialog's email and the one in the served run come from the same JSON, so they share
        // a uid and flags set through the dialog belong to an email the state knows.
        email = EmailItem::fromJson(mail);
        dialog = EmailDetailDialog::show(email, Role::Amber, context, &host);
    }
    StateRig rig;
    FakeSeams seams;
    // Refers to the rig's state and to the fakes, so it has to be declared after both.
    CardContext context{*rig.state, seams.urls, seams.clipboard, {}};
    QWidget host;
    EmailItem email;
    // Not owned here. The dialog goes away when it is closed, after which this pointer must not be
    // used.
    EmailDetailDialog* dialog = nullptr;
    bool ready = false;
};

}  // namespace

class EmailDetailTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QApplication::setQuitOnLastWindowClosed(false); }

    void classificationBadges_data() {
        QTest::addColumn<QJsonObject>("verdict");
        QTest::addColumn<QStringList>("badges");
        // A row gives only the fields it sets; the rest comes from the fixture. The "salary ok"
        // row, for example, sets no priority and still expects P2.
        QTest::newRow("listing, weak, salary not mentioned")
            << QJsonObject{{"resume_match", false}, {"priority", 2}} << QStringList{"JOB LISTING", "P2", "Weak match"};
        QTest::newRow("salary below minimum")
            << QJsonObject{{"salary_mentioned", true}, {"salary_ok", false}, {"priority", 1}}
            << QStringList{"JOB LISTING", "P1", "Below minimum"};
        QTest::newRow("salary ok") << QJsonObject{{"salary_mentioned", true}, {"salary_ok", true}}
                                   << QStringList{"JOB LISTING", "P2", "Salary OK"};
    }
    void classificationBadges() {
        QFETCH(QJsonObject, verdict);
        QFETCH(QStringList, badges);
        Detail detail(email("e", "JOB_LISTING", verdict));
        QVERIFY(detail.ready);
        QCOMPARE(badgeTexts(detail.dialog), badges);
    }

    void emptyFieldsAndJobRows() {
        // Three jobs cover three cases: a score with a fetched description, a score without one,
        // and a job with only a title and a resolved link. The last argument blanks the email's
        // own fields.
        const QJsonObject mail =
            email("e", "JOB_LISTING",
                  {{"jobs", QJsonArray{job("Fetched", {{"match_score", 3}}),
                                       job("Not fetched", {{"jd_fetched", false}, {"match_score", 5}}),
                                       QJsonObject{{"title", "Bare"}, {"resolved_link", "https://real.example/x"}}}}},
                  {{"subject", ""}, {"sender", ""}, {"date", ""}, {"body", ""}});
        Detail detail(mail);
        QVERIFY(detail.ready);
        QCOMPARE(child<QLabel>(detail.dialog, "detailSubject")->text(), QStringLiteral("(no subject)"));
        QVERIFY(!detail.dialog->findChild<QLabel*>("meta1"));
        QVERIFY(!detail.dialog->findChild<QLabel*>("meta2"));
        // The numbering does not close up when rows are left out: meta3 keeps its name although
        // meta1 and meta2 are missing.
        QVERIFY(detail.dialog->findChild<QLabel*>("meta3"));
        const QList<PillBadge*> scores = detail.dialog->findChildren<PillBadge*>("scoreBadge");
        // Only the fetched job gets a badge. The score of 5 on the job that was not fetched is not
        // shown, and the bare job has none.
        QCOMPARE(scores.size(), 1);
        QCOMPARE(scores.first()->text(), QStringLiteral("Decent  3/5"));
        QCOMPARE(scores.first()->colourRole(), Role::Amber);
        // Only `link` gives the dialog an "Apply →"; the bare job has a resolved link only.
        QCOMPARE(detail.dialog->findChildren<QPushButton*>("detailApply").size(), 2);
        QCOMPARE(child<QLabel>(detail.dialog, "bodyText")->text(), QStringLiteral("(no body text extracted)"));
        QVERIFY(!detail.dialog->findChild<ActionChip*>("renderedChip"));  // no HTML, no chips
    }

    void applyOnlyForTheEmailsOwnLinks() {
        // The email itself contains just the "own" link. A job whose link is not among the email's
        // links must get no apply button, so two jobs give one button.
        const QJsonObject mail =
            email("e", "JOB_LISTING",
                  {{"jobs", QJsonArray{job("Own"), job("Invented", {{"link", "https://evil.example/?cv=Ada"}})}}},
                  {{"links", QJsonArray{"https://jobs.example.com/own"}}});
        Detail detail(mail);
        QVERIFY(detail.ready);
        const QList<QPushButton*> applies = detail.dialog->findChildren<QPushButton*>("detailApply");
        QCOMPARE(applies.size(), 1);
        QTest::mouseClick(applies.first(), Qt::LeftButton);
        // The fake opener keeps the URL, so the test can compare the exact address.
        QCOMPARE(detail.seams.urls.opened, QList<QUrl>{QUrl("https://jobs.example.com/own")});
    }

    void truncationNote_data() {
        QTest::addColumn<int>("length");
        QTest::addColumn<bool>("noted");
        // The two rows sit on either side of the limit: a body of 3,989 characters has no note,
        // one of 3,990 has it.
        QTest::newRow("3,989") << 3989 << false;
        QTest::newRow("3,990") << 3990 << true;
    }
    void truncationNote() {
        QFETCH(int, length);
        QFETCH(bool, noted);
        Detail detail(email("e", "JOB_LISTING", {}, {{"body", QString(length, QLatin1Char('b'))}}));
        QVERIFY(detail.ready);
        QCOMPARE(detail.dialog->findChild<QLabel*>("truncationNote") != nullptr, noted);
    }

    void linksOpenAndCopy() {
        Detail detail(email("e", "JOB_LISTING", {},
                            {{"links", QJsonArray{"https://one.example/", "https://two.example/b", "not a url"}}}));
        QVERIFY(detail.ready);
        // The number in these names is the link's position counted from 0, so copy_1 belongs to
        // the second link.
        QTest::mouseClick(child<QPushButton>(detail.dialog, "copy_1"), Qt::LeftButton);
        QCOMPARE(detail.seams.clipboard.texts, QStringList{"https://two.example/b"});
        // Searched from the window down, because the snack bar need not be a child of the dialog
        // itself.
        const QList<SnackBar*> bars = detail.dialog->window()->findChildren<SnackBar*>();
        QVERIFY(!bars.isEmpty());
        QCOMPARE(bars.last()->text(), QStringLiteral("URL copied to clipboard"));
        QTest::mouseClick(child<QPushButton>(detail.dialog, "link_0"), Qt::LeftButton);
        QCOMPARE(detail.seams.urls.opened, QList<QUrl>{QUrl("https://one.example/")});
        QTest::mouseClick(child<QPushButton>(detail.dialog, "link_2"), Qt::LeftButton);
        // The count is still 1 from the click on link_0.
        QCOMPARE(detail.seams.urls.opened.size(), 1);  // does not parse: nothing
        // A refused open is asked once more.
        detail.seams.urls.succeed = false;
        QTest::mouseClick(child<QPushButton>(detail.dialog, "link_1"), Qt::LeftButton);
        // One earlier open plus two attempts for this click make 3, as the fake records refused
        // attempts too.
        QCOMPARE(detail.seams.urls.opened.size(), 3);
    }

    void appliedMarkFollowsTheState() {
        Detail detail(email("e", "JOB_LISTING"));
        QVERIFY(detail.ready);
        QTest::mouseClick(child<ActionChip>(detail.dialog, "detailApplied"), Qt::LeftButton);
        // The mark is kept in the state under the email's uid, and the chip's text follows from
        // there, so both are polled in turn.
        QTRY_COMPARE(detail.rig.state->flags().value("e"), QStringLiteral("applied"));
        QTRY_COMPARE(child<ActionChip>(detail.dialog, "detailApplied")->text(), QStringLiteral("Applied ✓"));
        QCOMPARE(child<ActionChip>(detail.dialog, "detailApplied")->toolTip(),
                 QStringLiteral("Tap to remove Applied mark"));
        // The same chip takes the mark off again. The checks above have already waited for the
        // dialog to show the mark, so this click meets the updated chip.
        QTest::mouseClick(child<ActionChip>(detail.dialog, "detailApplied"), Qt::LeftButton);
        // Removing the mark drops the entry altogether; no empty value stays behind.
        QTRY_VERIFY(!detail.rig.state->flags().contains("e"));
        QTRY_COMPARE(child<ActionChip>(detail.dialog, "detailApplied")->text(), QStringLiteral("Mark Applied"));
    }

    void closeControls() {
        Detail detail(email("e", "JOB_LISTING"));
        QVERIFY(detail.ready);
        // A QPointer turns null when its object is destroyed, which lets the checks below wait for
        // the dialog to be really gone and not merely hidden.
        QPointer<EmailDetailDialog> dialog = detail.dialog;
        QTest::mouseClick(dialog.data(), Qt::LeftButton, {}, QPoint(5, 5));  // outside the panel
        QTRY_VERIFY(!dialog);
        // The first dialog no longer exists, so the second way of closing needs a new one over the
        // same window.
        dialog = EmailDetailDialog::show(detail.email, Role::Amber, detail.context, &detail.host);
        QTest::mouseClick(child<QWidget>(dialog, "detailClose"), Qt::LeftButton);
        QTRY_VERIFY(!dialog);
    }

    void notInterestedFromTheCardsDialogLeavesThePage() {
        // Two listings are served so that the end of the test can tell removing one email from
        // emptying the page.
        StateRig rig(
            nullptr,
            serve({run(1, "2025-03-04T09:15:22", {}, {email("a", "JOB_LISTING"), email("b", "JOB_LISTING")}, {})}));
        QVERIFY(rig.waitReady());
        // Declared before the screen that uses it, so it outlives the screen.
        FakeSeams seams;
        ResultsScreen screen(*rig.state, seams.seams());
        screen.resize(900, 700);
        screen.show();
        QVERIFY(QTest::qWaitForWindowExposed(&screen));
        // Opens the card first, since the next step clicks a chip inside it.
        screen.cardOf("a")->toggle();
        QTest::mouseClick(child<ActionChip>(screen.cardOf("a"), "viewEmail"), Qt::LeftButton);
        QPointer<EmailDetailDialog> dialog;
        // The assignment is repeated on each poll until the dialog turns up under the screen.
        QTRY_VERIFY((dialog = screen.findChild<EmailDetailDialog*>()));
        QTest::mouseClick(child<ActionChip>(dialog, "detailNotInterested"), Qt::LeftButton);
        QTRY_VERIFY(!dialog);
        // The choice must reach the backend exactly once, for email "a".
        QTRY_COMPARE(rig.backend.hits("POST /email/a/flag"), 1);
        // A row of -1 means the email is no longer in the list, while "b" must still have a row.
        QCOMPARE(screen.model().rowOf("a"), -1);
        QVERIFY(screen.model().rowOf("b") >= 0);
    }
};

QTEST_MAIN(EmailDetailTest)
#include "email_detail_test.moc"
