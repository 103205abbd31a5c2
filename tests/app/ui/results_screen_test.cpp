/*
 * Drives the results page with clicks and keys over a real application state whose backend is
 * faked. A test builds a Page from canned runs, flags and corrections, checks that it is ready and
 * exposed, acts on its cards, and then compares up to three places: the rows of the model, the
 * flags in the state and the text of the widgets. Writes pass through the backend and widgets
 * follow later, so many checks retry until they hold. Links and save dialogs go to fakes that
 * record what was asked and answer as the test told them.
 */
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "components/action_chip.h"
#include "components/match_score_dots.h"
#include "components/pill_badge.h"
#include "components/snack_bar.h"
#include "coro_test.h"
#include "csv_reader.h"
#include "fake_seams.h"
#include "results_fixture.h"
#include "screens/results/card_column.h"
#include "screens/results/category_picker.h"
#include "screens/results/email_card.h"
#include "screens/results/history_strip.h"
#include "screens/results/results_screen.h"
#include "screens/results/results_toolbar.h"
#include "screens/results/section_parts.h"
#include "state_rig.h"

using namespace ResultsFixture;

using FlagMap = QMap<QString, QString>;

namespace {

// Looks a child up by type and object name. A miss returns null and logs the name, so that a crash
// or failure in the caller can be traced to the widget that was missing. A null parent is allowed
// and counts as a miss, which lets calls be nested.
template <typename T>
T* child(QWidget* parent, const QString& name) {
    T* found = parent ? parent->findChild<T*>(name) : nullptr;
    if (!found) qWarning("no child %s", qPrintable(name));
    return found;
}

// Text of the last snack bar among the window's children, or an empty string when there is none,
// so a waiting check can call it before any bar has appeared.
QString snack(QWidget& window) {
    const QList<SnackBar*> bars = window.findChildren<SnackBar*>();
    return bars.isEmpty() ? QString() : bars.last()->text();
}

// A results page over a rig serving `runs`, shown so that its cards are built.
struct Page {
    // The routes are served before the state starts to load, and the screen is built once the rig
    // has finished waiting. Showing the window matters, because cards are built for the part in
    // view. The two outcomes are kept as flags since a QVERIFY in here couldn't end the calling
    // test; tests must check both before they touch a card.
    explicit Page(const QList<QJsonObject>& runs, const QMap<QString, QString>& flags = {},
                  const QMap<QString, QString>& corrections = {})
        : rig(nullptr, serve(runs, flags, corrections)) {
        ready = rig.waitReady();
        screen = std::make_unique<ResultsScreen>(*rig.state, seams.seams());
        screen->resize(900, 800);
        screen->show();
        exposed = QTest::qWaitForWindowExposed(screen.get());
    }
    // Null when the email has no row and also when its row is too far out of view to have a
    // widget.
    EmailCard* card(const QString& uid) const { return screen->cardOf(uid); }
    // Gives an empty string while the label is missing or hidden, so comparing with QString()
    // means "the page is not showing an empty state".
    QString emptyTitle() const {
        auto* label = screen->findChild<QLabel*>("emptyTitle");
        return label && label->isVisibleTo(screen.get()) ? label->text() : QString();
    }

    // The screen holds references into the rig and the seams. Declared after them, it is destroyed
    // first.
    StateRig rig;
    FakeSeams seams;
    std::unique_ptr<ResultsScreen> screen;
    bool ready = false;
    bool exposed = false;
};

// The run that most tests share: one interview, two listings with three jobs in total, and one
// rejection. Job B's description was not fetched and r1 is a weak match; the expected counts and
// badges below depend on these details.
QJsonObject twoListingsRun() {
    return run(2, "2025-03-04T09:15:22", {email("i1", "INTERVIEW_REQUEST")},
               {email("l1", "JOB_LISTING", {{"jobs", QJsonArray{job("A"), job("B", {{"jd_fetched", false}})}}}),
                email("l2", "JOB_LISTING", {{"jobs", QJsonArray{job("C")}}})},
               {email("r1", "REJECTION", {{"resume_match", false}})});
}

// The QVERIFY leaves this helper, not the test that called it: a null widget is recorded as a
// failure and the click is skipped, but the caller runs on.
void click(QWidget* widget) {
    QVERIFY(widget);
    QTest::mouseClick(widget, Qt::LeftButton);
}

}  // namespace

class ResultsScreenTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QApplication::setQuitOnLastWindowClosed(false); }

    void sectionsInOrderWithCountsAndJobBar() {
        Page page({twoListingsRun()});
        QVERIFY(page.ready && page.exposed);
        ResultsModel& model = page.screen->model();
        QStringList keys;
        for (int row = 0; row < model.rowCount(); ++row) keys << model.rowAt(row).key;
        // Headings and the job bar are rows of the same model, told apart from emails by a key
        // that starts with "#". The job bar comes directly below the listings heading.
        QCOMPARE(keys, (QStringList{"#interviews", "i1", "#listings", "#jd", "l1", "l2", "#rejections", "r1"}));
        auto* bar = page.screen->findChild<JdFetchBar*>();
        QVERIFY(bar);
        // Counts jobs, not emails: A and C were fetched and B was not, hence 2 of 3, and the
        // tooltip speaks of the 1 that is left.
        QCOMPARE(child<QLabel>(bar, "jdFetchText")->text(), QStringLiteral("JD data fetched for 2 of 3 jobs"));
        QCOMPARE(child<QLabel>(bar, "jdFetchInfo")->toolTip(),
                 QStringLiteral("1 link could not be fetched (login wall, expired token, or unsupported site)"));
        QVERIFY(page.card("r1")->findChild<PillBadge*>("weakMatch"));
        QVERIFY(!page.card("i1")->findChild<PillBadge*>("weakMatch"));
    }

    void notInterestedLeavesThePageAndTheCountsFollow() {
        Page page({twoListingsRun()});
        QVERIFY(page.ready && page.exposed);
        EmailCard* card = page.card("l1");
        card->toggle();
        click(child<ActionChip>(card, "notInterested"));
        // Waits until the request has reached the backend. By then the model and the state must
        // already have changed, which is why the next checks don't retry.
        QTRY_COMPARE(page.rig.backend.hits("POST /email/l1/flag"), 1);
        ResultsModel& model = page.screen->model();
        QCOMPARE(model.rowOf("l1"), -1);
        QCOMPARE(page.rig.state->flags().value("l1"), QStringLiteral("not_interested"));
        const ResultsModel::Row& header = model.rowAt(model.rowOf("#listings"));
        QCOMPARE(header.count, 1);
        // Hiding l1 takes its jobs A and B out of the count and leaves C. As that one was fetched,
        // the bar changes its wording to "all 1 job".
        QCOMPARE(model.rowAt(model.rowOf("#jd")).jd.total, 1);
        QTRY_COMPARE(child<QLabel>(page.screen->findChild<JdFetchBar*>(), "jdFetchText")->text(),
                     QStringLiteral("JD data fetched for all 1 job"));
        // Finds the heading by its row, since three sections can each have a badge of this name.
        QTRY_COMPARE(child<PillBadge>(page.screen->column().widgetAt(model.rowOf("#listings")), "sectionCount")->text(),
                     QStringLiteral("1"));
    }

    // Tells two kinds of empty page apart: a scan with nothing to show, which includes one with
    // irrelevant mail alone, and a scan whose relevant mail was hidden by flags.
    void emptyStates_data() {
        QTest::addColumn<QList<QJsonObject>>("runs");
        QTest::addColumn<FlagMap>("flags");
        QTest::addColumn<QString>("title");
        QTest::newRow("no run") << QList<QJsonObject>{} << FlagMap{} << "No results yet";
        QTest::newRow("only irrelevant mail")
            << QList<QJsonObject>{run(1, "2025-03-04T09:15:22", {}, {}, {}, {email("x", "IRRELEVANT")})} << FlagMap{}
            << "No results yet";
        QTest::newRow("everything hidden")
            << QList<QJsonObject>{run(1, "2025-03-04T09:15:22", {email("a", "INTERVIEW_REQUEST")}, {}, {})}
            << FlagMap{{"a", "not_interested"}} << "No relevant emails in this scan";
    }
    void emptyStates() {
        QFETCH(QList<QJsonObject>, runs);
        // The alias is needed here: the comma in QMap<QString, QString> would be read as a
        // separator between macro arguments.
        QFETCH(FlagMap, flags);
        QFETCH(QString, title);
        Page page(runs, flags);
        QVERIFY(page.ready && page.exposed);
        QCOMPARE(page.emptyTitle(), title);
        QCOMPARE(page.screen->model().rowCount(), 0);
    }

    void aFlagTouchesOneRowAndANoticeWithoutChangeNothing() {
        Page page({twoListingsRun()});
        QVERIFY(page.ready && page.exposed);
        ResultsModel& model = page.screen->model();
        // The spies are attached after the page has loaded, so they count just the signals caused
        // by the steps below.
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
        QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
        EmailCard* untouched = page.card("l2");

        // Reloads the same data. No signal may follow, or polling would disturb the cards without
        // a reason.
        awaitTask(page.rig.state->refreshStatus());
        QCOMPARE(changed.count(), 0);
        QCOMPARE(reset.count(), 0);

        awaitTask(page.rig.state->setJobFlag("l1", 0, "applied"));
        // A single dataChanged, for the row of l1: no reset and no removal, either of which would
        // cost the other cards their widgets.
        QCOMPARE(changed.count(), 1);
        QCOMPARE(changed.first().at(0).toModelIndex().row(), model.rowOf("l1"));
        QCOMPARE(reset.count() + removed.count(), 0);
        QCOMPARE(page.card("l2"), untouched);  // other cards are not rebuilt
        QCOMPARE(child<PillBadge>(page.card("l1"), "statusBadge")->text(), QStringLiteral("Applied"));
    }

    void jobMarksOnTheCard() {
        // Job 1 of l1 (B) is passed before the page loads, so the marks must also appear from
        // stored flags and not just after a click.
        Page page({twoListingsRun()}, {{AppState::jobFlagKey("l1", 1), "not_interested"}});
        QVERIFY(page.ready && page.exposed);
        EmailCard* card = page.card("l1");
        QCOMPARE(child<PillBadge>(card, "statusBadge")->text(), QStringLiteral("Passed"));
        card->toggle();
        QVERIFY(child<QWidget>(card, "jobTile_1")->graphicsEffect());  // faded
        QCOMPARE(child<ActionChip>(card, "jobPass_1")->text(), QStringLiteral("Passed"));
        QVERIFY(!child<QWidget>(card, "jobTile_1")->findChild<MatchScoreDots*>());  // description not fetched

        // "Mark Applied" on the passed job replaces the pass.
        click(child<ActionChip>(card, "jobApplied_1"));
        // A job has one flag under its key, so "applied" overwrites "not_interested" and the two
        // can't both be set.
        QTRY_COMPARE(page.rig.state->jobFlag("l1", 1), std::optional<QString>("applied"));
        QTRY_COMPARE(child<ActionChip>(page.card("l1"), "jobApplied_1")->text(), QStringLiteral("Applied ✓"));
        click(child<ActionChip>(page.card("l1"), "jobApplied_0"));
        QTRY_COMPARE(page.rig.state->jobFlag("l1", 0), std::optional<QString>("applied"));
        // The badge counts from two upwards: one applied job reads "Applied", two read "2
        // Applied".
        QTRY_COMPARE(child<PillBadge>(page.card("l1"), "statusBadge")->text(), QStringLiteral("2 Applied"));
        QCOMPARE(page.card("l1")->status().appliedCount, 2);
        auto* dots = child<MatchScoreDots>(child<QWidget>(page.card("l1"), "jobTile_0"), QString());
        QVERIFY(!dots || dots->toolTip() == QStringLiteral("Match score: 4/5"));
    }

    // A mark changes what the open card shows without building it anew, and a chip's next click
    // acts on what the chip shows then.
    void jobMarksChangeInPlaceOnTheOpenCard() {
        Page page({twoListingsRun()});
        QVERIFY(page.ready && page.exposed);
        EmailCard* card = page.card("l1");
        card->toggle();
        // Remembers the widgets before the click. Equal addresses afterwards show that the card
        // was updated and not rebuilt.
        QLabel* subject = child<QLabel>(card, "cardSubject");
        QWidget* tile = child<QWidget>(card, "jobTile_0");
        ActionChip* applied = child<ActionChip>(card, "jobApplied_0");
        QVERIFY(subject && tile && applied);

        click(applied);
        QTRY_COMPARE(page.rig.state->jobFlag("l1", 0), std::optional<QString>("applied"));
        QTRY_COMPARE(applied->text(), QStringLiteral("Applied ✓"));
        QVERIFY(applied->active());
        QCOMPARE(child<PillBadge>(card, "statusBadge")->text(), QStringLiteral("Applied"));
        QCOMPARE(page.card("l1"), card);
        QCOMPARE(child<QLabel>(card, "cardSubject"), subject);
        QCOMPARE(child<QWidget>(card, "jobTile_0"), tile);

        // The same chip now shows an active mark, so this click removes the flag and the badge
        // disappears with it.
        click(applied);
        QTRY_COMPARE(page.rig.state->jobFlag("l1", 0), std::nullopt);
        QTRY_COMPARE(applied->text(), QStringLiteral("Mark Applied"));
        QVERIFY(!applied->active());
        QVERIFY(!card->findChild<PillBadge*>("statusBadge"));
        QCOMPARE(child<QLabel>(card, "cardSubject"), subject);
    }

    void interviewChipsFollowTheFlag() {
        Page page({twoListingsRun()});
        QVERIFY(page.ready && page.exposed);
        EmailCard* card = page.card("i1");
        card->toggle();
        // Text and active state are separate on these chips. While the flag is "scheduled", the
        // responded chip carries a tick too but stays inactive, so clicking it sets the mark
        // instead of clearing one.
        auto* responded = child<ActionChip>(card, "responded");
        auto* scheduled = child<ActionChip>(card, "scheduled");
        QVERIFY(responded && scheduled);
        QCOMPARE(responded->text(), QStringLiteral("Responded"));

        click(scheduled);
        QTRY_COMPARE(page.rig.state->flags().value("i1"), QStringLiteral("scheduled"));
        QTRY_VERIFY(scheduled->active());
        QCOMPARE(scheduled->text(), QStringLiteral("Scheduled ✓"));
        QCOMPARE(scheduled->toolTip(), QStringLiteral("Tap to clear Scheduled mark"));
        QCOMPARE(responded->text(), QStringLiteral("Responded ✓"));  // scheduling implies a reply
        QVERIFY(!responded->active());
        QCOMPARE(child<PillBadge>(card, "statusBadge")->text(), QStringLiteral("Scheduled ✓"));

        click(responded);  // not active: marks it, replacing the scheduled mark
        QTRY_COMPARE(page.rig.state->flags().value("i1"), QStringLiteral("responded"));
        QTRY_VERIFY(responded->active());
        QVERIFY(!scheduled->active());
        QCOMPARE(scheduled->text(), QStringLiteral("Scheduled"));
        click(responded);  // active: clears it
        QTRY_VERIFY(!page.rig.state->flags().contains("i1"));
        QTRY_COMPARE(responded->text(), QStringLiteral("Responded"));
        QVERIFY(!card->findChild<PillBadge*>("statusBadge"));
    }

    // A card that grows pushes the rows below it down; nothing overlaps.
    void aGrowingCardMovesTheRowsBelow() {
        Page page({twoListingsRun()});
        QVERIFY(page.ready && page.exposed);
        const int before = page.card("l1")->height();
        QJsonObject newer = twoListingsRun();
        // Same emails under a higher run id, so the state takes it for a new scan while the cards
        // keep their uids.
        newer["id"] = 3;
        QJsonObject results = newer["results"].toObject();
        QJsonArray listings = results["job_listings"].toArray();
        QJsonObject l1 = listings[0].toObject();
        QJsonObject verdict = l1["classification"].toObject();
        // 34 characters times 12 makes 408, enough to wrap over several lines in a window 900
        // pixels wide.
        verdict["summary"] = QString("A much longer summary that wraps. ").repeated(12);
        // Reading from a QJsonObject gives a copy, so every level that was opened has to be
        // written back from the inside out: verdict, email, listings, results, run.
        l1["classification"] = verdict;
        listings[0] = l1;
        results["job_listings"] = listings;
        newer["results"] = results;
        // Replaces the routes of the running backend; detectNewRun then finds run 3 ahead of run
        // 2.
        serve({newer, twoListingsRun()})(page.rig.backend);
        awaitTask(page.rig.state->detectNewRun());
        QTRY_VERIFY(page.card("l1")->height() > before);
        // The layout settles in the event loop, so the positions are retried until the top of l2
        // lies below the bottom edge of l1.
        QTRY_VERIFY(page.card("l2")->y() > page.card("l1")->geometry().bottom());
    }

    void interviewMarksAndSeenDot() {
        // Here the flag comes with the first load. The chips must look the same as after a click
        // on Scheduled.
        Page page({twoListingsRun()}, {{"i1", "scheduled"}});
        QVERIFY(page.ready && page.exposed);
        EmailCard* card = page.card("i1");
        QCOMPARE(child<PillBadge>(card, "statusBadge")->text(), QStringLiteral("Scheduled ✓"));
        card->toggle();
        auto* responded = child<ActionChip>(card, "responded");
        auto* scheduled = child<ActionChip>(card, "scheduled");
        QCOMPARE(responded->text(), QStringLiteral("Responded ✓"));
        QVERIFY(!responded->active());
        QCOMPARE(scheduled->text(), QStringLiteral("Scheduled ✓"));
        QVERIFY(scheduled->active());
        QCOMPARE(scheduled->toolTip(), QStringLiteral("Tap to clear Scheduled mark"));
        card->toggle();
        QVERIFY(!card->findChild<QWidget*>("seenDot"));  // a card with a status never shows it

        EmailCard* plain = page.card("r1");
        QVERIFY(!plain->findChild<QWidget*>("seenDot"));
        // Seen means opened and closed again: the dot is missing before the first click and
        // appears once the card is folded.
        QTest::mouseClick(plain, Qt::LeftButton);
        QVERIFY(plain->expanded());
        QTest::mouseClick(plain, Qt::LeftButton);
        QVERIFY(!plain->expanded());
        QTRY_VERIFY(plain->findChild<QWidget*>("seenDot"));
    }

    void expandedStaysWhileResultsArrive() {
        Page page({twoListingsRun()});
        QVERIFY(page.ready && page.exposed);
        page.card("l2")->toggle();
        // Opened and closed to mark it as seen, while l2 stays open. Both facts must outlive the
        // new run below.
        page.card("r1")->toggle();
        page.card("r1")->toggle();  // seen
        // A newer run with the same emails, one summary changed, comes in while the card is open.
        QJsonObject newer = twoListingsRun();
        newer["id"] = 3;
        QJsonObject results = newer["results"].toObject();
        QJsonArray listings = results["job_listings"].toArray();
        QJsonObject l2 = listings[1].toObject();
        QJsonObject verdict = l2["classification"].toObject();
        verdict["summary"] = "Updated summary";
        l2["classification"] = verdict;
        listings[1] = l2;
        results["job_listings"] = listings;
        newer["results"] = results;
        serve({newer, twoListingsRun()})(page.rig.backend);
        awaitTask(page.rig.state->detectNewRun());
        QTRY_COMPARE(child<QLabel>(page.card("l2"), "cardSummary")->text(), QStringLiteral("Updated summary"));
        // Open and seen belong to the email and not to the run, so they hold even though the run
        // id and the summary of l2 have changed.
        QVERIFY(page.card("l2")->expanded());
        QVERIFY(page.card("r1")->seen());
    }

    void linksOnTheCard() {
        // 25 characters of address plus 76 of path make 101, well over the 70 at which a chip's
        // text is cut.
        const QString longLink = QStringLiteral("https://jobs.example.com/") + QString(76, QLatin1Char('p'));
        QJsonArray links{longLink, "not a link at all", "file:///etc/passwd"};
        for (int i = 0; i < 5; ++i) links.append(QStringLiteral("https://x.example/%1").arg(i));
        Page page({run(1, "2025-03-04T09:15:22", {email("m", "INTERVIEW_REQUEST", {}, {{"links", links}})}, {}, {})});
        QVERIFY(page.ready && page.exposed);
        page.card("m")->toggle();
        const QList<QPushButton*> chips = page.card("m")->findChildren<QPushButton*>("linkChip");
        // The email holds 3 + 5 = 8 links, but the card stops at five chips: the long one, the two
        // unusable ones and the first two of the loop.
        QCOMPARE(chips.size(), 5);
        QCOMPARE(chips[0]->text(), longLink.left(70) + QStringLiteral("…"));
        click(chips[0]);
        QCOMPARE(page.seams.urls.opened.size(), 1);
        // Shortening affects the label alone; the full address is what gets opened.
        QCOMPARE(page.seams.urls.opened.first().toString(), longLink);
        click(chips[2]);  // a local file is never opened from mail
        QCOMPARE(page.seams.urls.opened.size(), 1);
        QCOMPARE(snack(*page.screen), QStringLiteral("Could not open link — URL appears malformed."));
        // From here on the opener reports failure. That case has its own message, different from
        // the one for a malformed link.
        page.seams.urls.succeed = false;
        click(chips[3]);
        QVERIFY(snack(*page.screen).startsWith(QStringLiteral("Could not open link: ")));
    }

    // Job A has a resolved address, which wins over its plain link. Job B's link is null, so its
    // tile gets no button at all, rather than one that opens nothing.
    void applyPrefersTheResolvedLink() {
        Page page({run(1, "2025-03-04T09:15:22", {},
                       {email("l", "JOB_LISTING",
                              {{"jobs", QJsonArray{job("A", {{"resolved_link", "https://real.example/a"}}),
                                                   job("B", {{"link", QJsonValue::Null}})}}})},
                       {})});
        QVERIFY(page.ready && page.exposed);
        page.card("l")->toggle();
        click(child<QPushButton>(page.card("l"), "applyLink_0"));
        QCOMPARE(page.seams.urls.opened.value(0).toString(), QStringLiteral("https://real.example/a"));
        QVERIFY(!page.card("l")->findChild<QPushButton*>("applyLink_1"));
    }

    // A run from before links were checked, or pulled from the cloud, can name any address as a job's link:
    // the tile offers "Apply →" only for a link the email itself holds.
    void applyOnlyForTheEmailsOwnLinks() {
        const QString invented = QStringLiteral("https://evil.example/apply?cv=Ada%20Lovelace");
        // Three jobs against an email that holds two links. "Invented" names an address the email
        // lacks, and "Redirected" adds a resolved address to the same one.
        Page page({run(1, "2025-03-04T09:15:22", {},
                       {email("l", "JOB_LISTING",
                              {{"jobs", QJsonArray{job("Own", {{"resolved_link", "https://real.example/own"}}),
                                                   job("Invented", {{"link", invented}}),
                                                   job("Redirected", {{"link", invented},
                                                                      {"resolved_link", "https://evil.example/x"}})}}},
                              {{"links", QJsonArray{"https://jobs.example.com/own", "https://jobs.example.com/x"}}})},
                       {})});
        QVERIFY(page.ready && page.exposed);
        page.card("l")->toggle();
        QVERIFY(!page.card("l")->findChild<QPushButton*>("applyLink_1"));
        // A resolved address doesn't rescue a job whose original link is not in the email.
        QVERIFY(!page.card("l")->findChild<QPushButton*>("applyLink_2"));
        click(child<QPushButton>(page.card("l"), "applyLink_0"));
        // The resolved address isn't in the email's list either and still opens: the check applies
        // to the original link, not to where it leads.
        QCOMPARE(page.seams.urls.opened, QList<QUrl>{QUrl("https://real.example/own")});
    }

    void correctionsThroughThePicker() {
        Page page({twoListingsRun()});
        QVERIFY(page.ready && page.exposed);
        // Undoing a correction is a DELETE request, used by the last pick below.
        page.rig.backend.setRoute("DELETE /email/l2/correct", FakeResponse::json(200, R"({"ok":true})"));
        page.card("l2")->toggle();
        // Opens the picker from the card and chooses one of its buttons. The chip is looked up on
        // every call and must have a height before it can be clicked. Waiting for the picker to be
        // gone at the end keeps the next call from finding the old one.
        const auto pick = [&](const QString& object) {
            ActionChip* chip = child<ActionChip>(page.card("l2"), "correct");
            QVERIFY(chip);
            QTRY_VERIFY(chip->height() > 0);
            click(chip);
            CategoryPicker* picker = nullptr;
            QTRY_VERIFY((picker = page.screen->findChild<CategoryPicker*>()) && picker->isVisible());
            click(child<QPushButton>(picker, object));
            QTRY_VERIFY(!page.screen->findChild<CategoryPicker*>());
        };
        pick("pick_JOB_LISTING");  // the model's own category, no correction: nothing
        // Choosing the category the email already has must not send a request.
        QCOMPARE(page.rig.backend.hits("POST /email/l2/correct"), 0);
        pick("pick_REJECTION");
        QTRY_COMPARE(page.rig.state->corrections().value("l2"), QStringLiteral("REJECTION"));
        QTRY_VERIFY(page.card("l2")->findChild<PillBadge*>("correctedBadge"));
        QCOMPARE(child<ActionChip>(page.card("l2"), "correct")->text(), QStringLiteral("Corrected ✎"));
        pick("pickerUndo");
        QTRY_VERIFY(!page.rig.state->corrections().contains("l2"));
        QTRY_VERIFY(!page.card("l2")->findChild<PillBadge*>("correctedBadge"));
    }

    void aRefusedFlagComesBackWithTheReason() {
        Page page({twoListingsRun()});
        QVERIFY(page.ready && page.exposed);
        // Set after the page has loaded, so that just the flag request fails.
        page.rig.backend.setRoute("POST /email/i1/flag", FakeResponse::json(500, R"({"detail":"database is locked"})"));
        page.card("i1")->toggle();
        click(child<ActionChip>(page.card("i1"), "responded"));
        // Waits for the message before looking at the flags. When the reason is shown, the mark
        // has already been taken back in the state, and the chip follows.
        QTRY_VERIFY(snack(*page.screen).contains(QStringLiteral("database is locked")));
        QVERIFY(!page.rig.state->flags().contains("i1"));
        QTRY_VERIFY(!child<ActionChip>(page.card("i1"), "responded")->active());
        QVERIFY(!page.card("i1")->findChild<PillBadge*>("statusBadge"));
    }

    void historyStripChoosesRuns() {
        QJsonObject older = run(1, "2025-03-01T09:15:00", {}, {}, {email("old", "REJECTION")});
        // A run with an unreadable date and no emails, to see what the chips show when they have
        // nothing to format.
        QJsonObject newest = run(2, "nonsense", {}, {}, {});
        Page page({newest, older});
        QVERIFY(page.ready && page.exposed);
        auto* strip = page.screen->findChild<HistoryStrip*>();
        QVERIFY(strip);
        QCOMPARE(child<QLabel>(strip, "historyHeader")->text(), QStringLiteral("History  (2 scans)"));
        QList<RunChip*> chips = strip->chips();
        // One chip for "Latest" plus one per run, newest first, so two runs give three chips.
        QCOMPARE(chips.size(), 3);
        QCOMPARE(chips[0]->text(), QStringLiteral("Latest"));
        QCOMPARE(chips[0]->sublabel(), QStringLiteral("no results"));
        QVERIFY(chips[0]->selected());
        QCOMPARE(chips[1]->text(), QStringLiteral("Run #2"));
        // With no readable date the sublabel falls back to the run's number.
        QCOMPARE(chips[1]->sublabel(), QStringLiteral("Run #2"));
        QVERIFY(chips[1]->count().isEmpty());
        QCOMPARE(chips[2]->count(), QStringLiteral("1"));
        QCOMPARE(page.emptyTitle(), QStringLiteral("No results yet"));

        click(chips[2]);
        QTRY_COMPARE(page.rig.state->selectedRunId(), std::optional<qint64>(1));
        QTRY_VERIFY(page.card("old"));
        // Fetches the chips again after a choice rather than trusting pointers taken before it.
        chips = page.screen->findChild<HistoryStrip*>()->chips();
        QVERIFY(!chips[0]->selected());
        QVERIFY(chips[2]->selected());

        // The fetch of run 2 now fails. The choice must stand all the same, with an empty page
        // instead of the previous run's cards.
        page.rig.backend.setRoute("GET /results/run/2", FakeResponse::json(500, R"({"detail":"gone"})"));
        click(chips[1]);
        QTRY_COMPARE(page.rig.state->selectedRunId(), std::optional<qint64>(2));
        QTRY_COMPARE(page.emptyTitle(), QStringLiteral("No results yet"));
        chips = page.screen->findChild<HistoryStrip*>()->chips();
        QVERIFY(chips[1]->selected());
        // Run 2 is also the latest one, yet choosing it by hand is a different selection from
        // "Latest", so the first chip stays unselected.
        QVERIFY(!chips[0]->selected());
    }

    void fiveHundredEmailsBuildOnlyWhatIsInView() {
        Page page({bigRun(1, 500)});
        QVERIFY(page.ready && page.exposed);
        // 500 emails, 3 section headings and the job bar: the model knows every row, whether or
        // not it has a widget.
        QCOMPARE(page.screen->model().rowCount(), 500 + 3 + 1);
        // The bound is loose on purpose of layout differences: far below 504 rows, but with room
        // for other fonts and row heights.
        const int built = page.screen->column().builtCount();
        QVERIFY2(built > 0 && built < 60, qPrintable(QString::number(built)));
        // Scrolling to the end builds the last cards and lets go of the first.
        QWidget* last = page.screen->column().reveal(page.screen->model().rowCount() - 1);
        QVERIFY(last);
        // Rows that leave the view lose their widgets, so the number of widgets stays bounded
        // while scrolling and a stored card pointer may become invalid.
        QVERIFY(!page.card("u0000"));
        QVERIFY(page.screen->column().builtCount() < 60);
    }
    void searchNarrowsAsTheUserTypes() {
        // The same name appears in two places, as a sender in i1 and as a job's company in l2,
        // with different case and accents. l1 and r1 don't contain it.
        const QJsonObject accented =
            run(2, "2025-03-04T09:15:22",
                {email("i1", "INTERVIEW_REQUEST", {}, {{"sender", "Zoë Müller <zoe@example.com>"}})},
                {email("l1", "JOB_LISTING", {{"jobs", QJsonArray{job("Façade Engineer"), job("B")}}}),
                 email("l2", "JOB_LISTING", {{"jobs", QJsonArray{job("C", {{"company", "MÜLLER Bau"}})}}})},
                {email("r1", "REJECTION")});
        Page page({accented});
        QVERIFY(page.ready && page.exposed);
        ResultsModel& model = page.screen->model();
        EmailCard* kept = page.card("l2");
        QVERIFY(kept);
        QLineEdit& field = page.screen->toolbar().searchField();

        // Typed key by key, so the filter runs for "M", "MU" and so on. l2 has to match at every
        // step, or its card would be dropped and built anew.
        QTest::keyClicks(&field, QStringLiteral("MULLER"));
        QStringList keys;
        for (int row = 0; row < model.rowCount(); ++row) keys << model.rowAt(row).key;
        // The rejections heading disappears with its last email, while the job bar stays as long
        // as a listing is left.
        QCOMPARE(keys, (QStringList{"#interviews", "i1", "#listings", "#jd", "l2"}));
        QCOMPARE(model.rowAt(model.rowOf("#listings")).count, 1);
        QCOMPARE(model.rowAt(model.rowOf("#interviews")).count, 1);
        QTRY_COMPARE(child<PillBadge>(page.screen->column().widgetAt(model.rowOf("#listings")), "sectionCount")->text(),
                     QStringLiteral("1"));
        // The card that stays is the same widget: typing does not rebuild the rows it keeps.
        QCOMPARE(page.card("l2"), kept);

        field.setText(QStringLiteral("facade"));
        QCOMPARE(model.rowOf("l1") >= 0 && model.rowOf("l2") < 0 && model.rowOf("i1") < 0, true);
        // The search keeps or drops whole emails: one job of l1 matches "facade", but both are
        // still counted.
        QCOMPARE(model.rowAt(model.rowOf("#jd")).jd.total, 2);

        field.setText(QStringLiteral("kangaroo"));
        QCOMPARE(model.rowCount(), 0);
        QCOMPARE(page.emptyTitle(), QStringLiteral("No emails match “kangaroo”"));

        field.clear();
        // Clearing the field brings back the rows of every section.
        QCOMPARE(model.rowOf("r1") >= 0 && model.rowOf("i1") >= 0 && model.rowOf("l1") >= 0, true);
        QCOMPARE(page.emptyTitle(), QString());
    }

    // The single email is hidden by its flag, not by the search, so the page must not claim that
    // nothing matches the text in the field.
    void searchedAwayNotSameAsHidden() {
        Page page({run(1, "2025-03-04T09:15:22", {email("a", "INTERVIEW_REQUEST")}, {}, {})},
                  {{"a", "not_interested"}});
        QVERIFY(page.ready && page.exposed);
        page.screen->toolbar().searchField().setText(QStringLiteral("subject"));
        QCOMPARE(page.emptyTitle(), QStringLiteral("No relevant emails in this scan"));
    }

    void findShortcutFocusesTheField() {
        Page page({twoListingsRun()});
        QVERIFY(page.ready && page.exposed);
        page.screen->activateWindow();
        // Focus and shortcuts need an active window, and activation is granted by the window
        // system some time after the request.
        QVERIFY(QTest::qWaitForWindowActive(page.screen.get()));
        QPushButton& exportButton = page.screen->toolbar().exportButton();
        // Moves the focus elsewhere first, so that finding it in the search field proves the
        // shortcut did it.
        exportButton.setFocus();
        QTRY_VERIFY(exportButton.hasFocus());
        QTest::keySequence(page.screen.get(), QKeySequence::Find);
        QTRY_VERIFY(page.screen->toolbar().searchField().hasFocus());
    }

    void exportDisplayedRun() {
        // Comma, quotes, line break and a non-ASCII letter are the cases where CSV writing goes
        // wrong. Reading the file with Python's parser checks it against an independent reader.
        const QJsonObject listing =
            email("l1", "JOB_LISTING", {{"jobs", QJsonArray{job("Senior, \"Qt\""), job("Zoë's team")}}},
                  {{"subject", "Two jobs:\nline two"}});
        Page page({run(4, "2025-03-04T09:15:22", {email("i1", "INTERVIEW_REQUEST")}, {listing}, {})},
                  {{AppState::jobFlagKey("l1", 1), "applied"}});
        QVERIFY(page.ready && page.exposed);
        QTemporaryDir dir;
        const QString path = dir.filePath("scan.csv");
        // Just one name is queued. The second export below finds the queue empty, which the fake
        // dialog treats as cancelled.
        page.seams.files.nextNames.enqueue(path);
        // The displayed run is already in memory, so the file is there when the trigger returns
        // and needs no wait.
        page.screen->toolbar().findChild<QAction*>("exportDisplayed")->trigger();
        QCOMPARE(page.seams.files.suggested, QStringList{"quillory-scan-4.csv"});
        QString error;
        const QList<QStringList> rows = readCsvWithPython(path, &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        // One header, one row for the interview and one for each of the two jobs. Job rows repeat
        // the email's subject.
        QCOMPARE(rows.size(), 1 + 1 + 2);
        // Columns are found through the header row, so the test doesn't depend on their order.
        const int title = rows.first().indexOf("Job title");
        const int subject = rows.first().indexOf("Subject");
        const int jobFlag = rows.first().indexOf("Job flag");
        QCOMPARE(rows[2][title], QStringLiteral("Senior, \"Qt\""));
        QCOMPARE(rows[2][subject], QStringLiteral("Two jobs:\nline two"));
        QCOMPARE(rows[3][title], QStringLiteral("Zoë's team"));
        QCOMPARE(rows[3][jobFlag], QStringLiteral("applied"));
        // The message counts data rows, without the header: 1 + 2 = 3.
        QCOMPARE(snack(*page.screen), QStringLiteral("Exported 3 rows to scan.csv"));

        // Cancelled: nothing asked of the disk, nothing said.
        page.screen->toolbar().findChild<QAction*>("exportDisplayed")->trigger();
        // The second suggestion proves that the dialog was asked again; the folder still holding
        // one file proves that cancelling wrote nothing.
        QCOMPARE(page.seams.files.suggested.size(), 2);
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{"scan.csv"});
    }

    void exportAllRunsOldestFirst() {
        const QJsonObject older = run(2, "2025-03-03T09:00:00", {}, {}, {email("r1", "REJECTION")});
        const QJsonObject newer = run(3, "2025-03-04T09:00:00", {email("i1", "INTERVIEW_REQUEST")}, {}, {});
        // The runs go in newest first, as the history serves them, and the file has to turn them
        // round.
        Page page({newer, older});
        QVERIFY(page.ready && page.exposed);
        QTemporaryDir dir;
        const QString path = dir.filePath("all.csv");
        page.seams.files.nextNames.enqueue(path);
        page.screen->exportCsv(true);
        QCOMPARE(page.seams.files.suggested, QStringList{"quillory-scans.csv"});
        // Unlike the export of the displayed run, this one may have to fetch older runs first, so
        // the file appears later.
        QTRY_VERIFY(QFile::exists(path));
        const QList<QStringList> rows = readCsvWithPython(path);
        QCOMPARE(rows.size(), 3);
        const int scan = rows.first().indexOf("Scan");
        const int category = rows.first().indexOf("Category");
        QCOMPARE((QStringList{rows[1][scan], rows[1][category]}), (QStringList{"2", "REJECTION"}));
        QCOMPARE((QStringList{rows[2][scan], rows[2][category]}), (QStringList{"3", "INTERVIEW_REQUEST"}));
    }

    void exportAllFailsWholeWhenARunIsGone() {
        const QJsonObject older = run(2, "2025-03-03T09:00:00", {}, {}, {email("r1", "REJECTION")});
        const QJsonObject newer = run(3, "2025-03-04T09:00:00", {email("i1", "INTERVIEW_REQUEST")}, {}, {});
        Page page({newer, older});
        QVERIFY(page.ready && page.exposed);
        // Run 3 can still be read, but run 2 is gone. A file with a scan silently missing would
        // look complete, so the export must give up as a whole.
        page.rig.backend.setRoute("GET /results/run/2", FakeResponse::json(404, R"({"detail":"Run not found"})"));
        QTemporaryDir dir;
        const QString path = dir.filePath("all.csv");
        page.seams.files.nextNames.enqueue(path);
        page.screen->exportCsv(true);
        // The message marks the end of the attempt. Checking for the file before it would prove
        // nothing, since the export could still be running.
        QTRY_VERIFY(snack(*page.screen).startsWith(QStringLiteral("Could not export: ")));
        QVERIFY(!QFile::exists(path));
    }
};

// Creates the QApplication that the widgets need, then runs the slots in the order in which they
// are declared.
QTEST_MAIN(ResultsScreenTest)
#include "results_screen_test.moc"
