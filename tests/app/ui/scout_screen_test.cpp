/*
 * Tests the scout page from its text and list rules up to real clicks on cards and dialogs. The
 * ScoutView cases call plain functions with made-up jobs. The screen cases start a StateRig with a
 * fake backend, seed rows in its tables, load them into the shared state and then build a Page,
 * whose fake seams record opened links and suggested file names. That order matters where a test
 * expects cards at once: rows come first, then loadScoredJobs(), then the page. Redraws and saves
 * finish later, so their results are awaited with the QTRY macros.
 */
#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QJsonArray>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include "components/chip.h"
#include "components/warning_box.h"
#include "coro_test.h"
#include "csv_reader.h"
#include "fake_seams.h"
#include "plain_labels.h"
#include "present/scout_view.h"
#include "screens/scout/job_card.h"
#include "screens/scout/job_detail_dialog.h"
#include "screens/scout/scout_screen.h"
#include "state_rig.h"
#include "theme/app_colors.h"

// Lets a QTest data column hold an optional text, which viewListingOnlyForWebAddresses_data needs
// to tell no link from a blank one.
Q_DECLARE_METATYPE(std::optional<QString>)

namespace {

template <typename T>
T* child(QObject& parent, const QString& name) {
    // Several widgets can share a name, such as the "jobReason" labels, and then just one of them
    // is returned. A name with no match ends the run.
    T* found = parent.findChild<T*>(name);
    if (!found) qFatal("no child %s", qPrintable(name));
    return found;
}

// Builds a scored job in memory, without touching the tables. The title comes from the score, so
// job(7, 82, "apply") is called "Job 82". Pass std::nullopt as the id for a job that has no stored
// row.
ScoutJob job(std::optional<qint64> id, qint64 score, const QString& verdict) {
    ScoutJob made;
    made.id = id;
    made.title = QStringLiteral("Job %1").arg(score);
    ScoutScore scored;
    scored.score = score;
    scored.verdict = verdict;
    made.score = scored;
    return made;
}

// A scored job with its score row in the rig's local scout tables; its id.
qint64 seed(StateRig& rig, const QString& title, qint64 score, const QString& verdict) {
    ScoutJob made;
    // The title doubles as the dedupe key and as the end of the link, so give the jobs of one rig
    // different titles.
    made.dedupeKey = title;
    made.source = QStringLiteral("jsearch");
    made.title = title;
    made.company = QStringLiteral("Acme");
    made.applyUrl = QStringLiteral("https://jobs.example/") + title;
    made.status = QStringLiteral("scored");
    QJsonObject row = made.toSupabase();
    row.insert("user_id", rig.tables.userId());
    // The job row goes in first because the score row refers to it by the id that the insert
    // returns.
    const qint64 id = awaitTask(rig.tables.insert("scout_jobs", row))["id"].toInteger();
    const QJsonObject scoreRow{{"user_id", rig.tables.userId()},
                               {"job_id", id},
                               {"score", score},
                               {"verdict", verdict},
                               {"reasons", QJsonArray{"one", "two", "three", "four", "five"}},
                               {"red_flags", QJsonArray{"far", "night shifts"}}};
    // The conflict column is job_id, so seeding a score again for the same job replaces the row
    // instead of adding a second.
    awaitTask(rig.tables.upsert("scout_scores", scoreRow, "job_id"));
    return id;
}

QString snackText(QWidget& host) {
    // Takes the last label found, as earlier messages may still be among the children. With no
    // message it returns an empty string, so QTRY_COMPARE can keep polling.
    const auto bars = host.findChildren<QLabel*>(QStringLiteral("snackBar"));
    return bars.isEmpty() ? QString() : bars.last()->text();
}

// Names a job-source key, so the notice about missing keys stays away and a test gets to the state
// it is about.
const QByteArray keysConfig = R"({"theme_mode":"dark","jsearch_api_key":"••••••••"})";

struct Page {
    // The screen is shown here because cards() filters on isVisible(), which is false for children
    // of a hidden window.
    explicit Page(StateRig& rig) : screen(*rig.state, seams.seams()) {
        screen.resize(900, 800);
        screen.show();
    }
    // Cards of earlier redraws wait for their deferred deletion, hidden.
    QList<JobCard*> cards() {
        QList<JobCard*> shown;
        for (JobCard* card : screen.findChildren<JobCard*>())
            if (card->isVisible()) shown.append(card);
        return shown;
    }
    // Unlike child(), an absent label gives an empty string instead of ending the run, so a test
    // can poll for it or compare it.
    QString text(const char* name) {
        auto* label = screen.findChild<QLabel*>(QString::fromLatin1(name));
        return label ? label->text() : QString();
    }
    // Must stay declared before the screen: members are constructed in this order and destroyed in
    // reverse, so the seams exist for as long as the screen uses them.
    FakeSeams seams;
    ScoutScreen screen;
};

}  // namespace

// QTest runs the private slots as test cases, and a slot ending in _data supplies the rows for the
// slot of the same name. Each case that needs state builds its own StateRig, so no rows carry over
// between cases.
class ScoutScreenTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QApplication::setQuitOnLastWindowClosed(false); }

    // The values sit on both sides of each limit. A score turns green at 80 and amber at 65, a fit
    // green at 70 and amber at 50. So 79 is amber as a score but green as a fit.
    void colours_data() {
        QTest::addColumn<qint64>("value");
        QTest::addColumn<QColor>("score");
        QTest::addColumn<QColor>("fit");
        QTest::newRow("80") << qint64(80) << FixedColors::successGreen << FixedColors::successGreen;
        QTest::newRow("79") << qint64(79) << FixedColors::amber << FixedColors::successGreen;
        QTest::newRow("70") << qint64(70) << FixedColors::amber << FixedColors::successGreen;
        QTest::newRow("65") << qint64(65) << FixedColors::amber << FixedColors::amber;
        QTest::newRow("64") << qint64(64) << FixedColors::alertRed << FixedColors::amber;
        QTest::newRow("50") << qint64(50) << FixedColors::alertRed << FixedColors::amber;
        QTest::newRow("49") << qint64(49) << FixedColors::alertRed << FixedColors::alertRed;
    }
    void colours() {
        QFETCH(qint64, value);
        QTEST(ScoutView::scoreColour(value), "score");
        QTEST(ScoutView::fitColour(value), "fit");
    }

    // A negative amount in a row means that the salary field is left unset, since 0 would count as
    // a real value.
    void payTexts_data() {
        QTest::addColumn<double>("min");
        QTest::addColumn<double>("max");
        QTest::addColumn<QString>("period");
        QTest::addColumn<QString>("card");
        QTest::newRow("range a year") << 85000.0 << 110000.0 << "year"
                                      << "$85K–$110K/yr";
        QTest::newRow("hourly") << 36.0 << -1.0 << "hour"
                                << "$36/hr";
        // Amounts from a thousand up are shown in whole thousands, with halves going up: 52500 is
        // 52.5 and becomes $53K, 1500 becomes $2K, while 999 stays as it is. A blank period reads
        // as a year.
        QTest::newRow("half rounds up") << 52500.0 << -1.0 << ""
                                        << "$53K/yr";
        QTest::newRow("below a thousand") << 999.0 << -1.0 << "year"
                                          << "$999/yr";
        QTest::newRow("1.5 thousand") << 1500.0 << -1.0 << "year"
                                      << "$2K/yr";
        QTest::newRow("maximum only") << -1.0 << 120000.0 << "year"
                                      << "$120K/yr";
        QTest::newRow("none") << -1.0 << -1.0 << "year"
                              << "";
    }
    void payTexts() {
        QFETCH(double, min);
        QFETCH(double, max);
        QFETCH(QString, period);
        QFETCH(QString, card);
        ScoutJob made;
        if (min >= 0) made.salaryMin = min;
        if (max >= 0) made.salaryMax = max;
        made.salaryPeriod = period;
        QCOMPARE(ScoutView::payText(made), card);
        // The dialog uses the same text as the card, except that it says "Not listed" where the
        // card stays blank.
        QCOMPARE(ScoutView::dialogPayText(made), card.isEmpty() ? QStringLiteral("Not listed") : card);
    }

    void timeSincePosting() {
        // The current time is passed in, so the results do not depend on the clock. Ages are cut
        // down to whole units: 30 hours is 1 day, 90 minutes is 1 hour, and 20 minutes is less
        // than the smallest unit shown.
        const QDateTime now = QDateTime::fromString("2026-05-01T12:00:00Z", Qt::ISODate);
        QCOMPARE(ScoutView::timeSince(now.addSecs(-30 * 3600), now), "1d ago");
        QCOMPARE(ScoutView::timeSince(now.addSecs(-90 * 60), now), "1h ago");
        QCOMPARE(ScoutView::timeSince(now.addSecs(-20 * 60), now), "just now");
        QCOMPARE(ScoutView::timeSince(now.addDays(-3), now), "3d ago");
    }

    void visibleAndSkippedLists() {
        // Job 5 is removed by its id although its verdict is "apply", which leaves four. Two of
        // those are skips, job 3 and the one without an id, so two are shown. Asking for skipped
        // jobs shows all four.
        const QList<ScoutJob> scored{job(1, 90, "apply"), job(2, 70, "maybe"), job(3, 40, "skip"),
                                     job(std::nullopt, 30, "skip"), job(5, 20, "apply")};
        ScoutView::Lists lists = ScoutView::derive(scored, {5}, false);
        QCOMPARE(lists.visibleCount, 4);
        QCOMPARE(lists.hiddenSkipped, 2);
        QCOMPARE(lists.shown.size(), 2);
        lists = ScoutView::derive(scored, {5}, true);
        QCOMPARE(lists.shown.size(), 4);
        // The count of skips stays at 2 even while they are shown, because the toggle needs it for
        // its "Hide" text.
        QCOMPARE(lists.hiddenSkipped, 2);
        ScoutJob unscored;
        unscored.id = 9;
        // A job without a score is not treated as a skip when filtering, even though its card
        // label reads "SKIP". The dialog leaves the verdict blank.
        QVERIFY(!ScoutView::isSkip(unscored));
        QCOMPARE(ScoutView::verdictLabel(unscored), "SKIP");
        QCOMPARE(ScoutView::dialogVerdict(unscored), "");
        QCOMPARE(ScoutView::matchCount(1), "1 match");
        QCOMPARE(ScoutView::matchCount(0), "0 matches");
        QCOMPARE(ScoutView::skippedToggle(1, false), "Show 1 skipped");
        QCOMPARE(ScoutView::skippedToggle(3, true), "Hide 3 skipped");
    }

    void emptyStates() {
        // A run in progress takes precedence over the count of hidden jobs, here 4, and has no
        // lines below its title.
        const ScoutView::Empty running = ScoutView::emptyState(true, 4);
        QCOMPARE(running.title, "Scanning job boards...");
        QVERIFY(running.lines.isEmpty());
        QCOMPARE(ScoutView::emptyState(false, 0).lines,
                 (QStringList{"Click \"Run Scout\" to pull today's matches",
                              "from JSearch and Adzuna, then score them with Claude."}));
        // One hidden job and several take different wording, "job ... is" against "jobs ... are",
        // so both forms are checked.
        QCOMPARE(ScoutView::emptyState(false, 1).lines.first(), "1 scored job graded \"skip\" and is hidden.");
        const ScoutView::Empty hidden = ScoutView::emptyState(false, 3);
        QCOMPARE(hidden.title, "No strong matches");
        QCOMPARE(hidden.lines, (QStringList{"3 scored jobs graded \"skip\" and are hidden.",
                                            "Use \"Show skipped\" above to review them."}));
        // The remainder is the size less the limit: five items with a limit of 2 leave 3. When
        // everything fits, the text is empty.
        QCOMPARE(ScoutView::firstOf({"a", "b", "c", "d", "e"}, 2).more, "+3 more...");
        QCOMPARE(ScoutView::firstOf({"a", "b"}, 1).more, "+1 more...");
        QCOMPARE(ScoutView::firstOf({"a"}, 1).more, "");
        QCOMPARE(ScoutView::feedbackMessage("applied"), "Marked as applied");
        QCOMPARE(ScoutView::feedbackMessage("skip"), "Skipped");
        QCOMPARE(ScoutView::feedbackMessage("bad_match"), "Marked as bad match — noted for future scoring");
    }

    void beforeAnyRunTheEmptyStateInvitesARun() {
        StateRig rig(nullptr, [](FakeBackend& b) { b.setRoute("GET /config", FakeResponse::json(200, keysConfig)); });
        QVERIFY(rig.waitReady());
        // Puts the example profile where the scout looks for it, before the page is built.
        // Together with the configured key this leaves nothing to set up, so "scoutSetup" must be
        // absent.
        QFile profile(rig.state->scout().candidateSettingPath());
        QVERIFY(profile.open(QIODevice::WriteOnly));
        QFile example(QStringLiteral(QUILLORY_SCOUT_PROFILE_EXAMPLE));
        QVERIFY(example.open(QIODevice::ReadOnly));
        profile.write(example.readAll());
        // Closing writes out the buffered text. The QFile lives until the end of the test, so
        // without this the page could read an unfinished file.
        profile.close();
        Page page(rig);
        QCOMPARE(page.text("scoutEmptyTitle"), "No scored jobs yet");
        QVERIFY(page.text("scoutEmptyText").startsWith("Click \"Run Scout\""));
        QVERIFY(!page.screen.findChild<QWidget*>("statsBar"));
        QVERIFY(!page.screen.findChild<QLabel*>("scoutMatchCount"));
        QVERIFY(!page.screen.findChild<QWidget*>("scoutSetup"));
        QVERIFY(child<QPushButton>(page.screen, "runScout")->isVisible());
    }

    void missingProfileSaysWhatAndWhere() {
        StateRig rig(nullptr, [](FakeBackend& b) { b.setRoute("GET /config", FakeResponse::json(200, keysConfig)); });
        QVERIFY(rig.waitReady());
        Page page(rig);
        auto* setup = child<WarningBox>(page.screen, "scoutSetupText");
        // The keys are configured here and no profile is written, so the notice is about the
        // profile alone.
        QVERIFY(setup->text().contains("scout_profile.json does not exist"));
        QTest::mouseClick(child<QPushButton>(page.screen, "scoutOpenFolder"), Qt::LeftButton);
        QCOMPARE(page.seams.urls.opened.size(), 1);
        // The button opens the folder that should hold the profile, not the file, which does not
        // exist yet.
        QCOMPARE(page.seams.urls.opened.first().toLocalFile(), rig.folder.path());
        QTest::mouseClick(child<QPushButton>(page.screen, "scoutOpenSettings"), Qt::LeftButton);
        // The settings button works through the shared state: it changes the page index there, and
        // the screen opens no window of its own.
        QCOMPARE(rig.state->pageIndex(), 3);
    }

    void missingKeysComeFirst() {
        StateRig rig(nullptr, [](FakeBackend& b) {
            // There is a key for scoring but none for a job source, which is enough to count as
            // not set up.
            b.setRoute("GET /config/api-keys", FakeResponse::json(200, R"({"anthropic_api_key":"sk"})"));
        });
        QVERIFY(rig.waitReady());
        Page page(rig);
        // This rig has no profile file either, yet the notice speaks of the keys, so they are
        // checked first. The folder button belongs to the profile notice and must not appear.
        QCOMPARE(child<WarningBox>(page.screen, "scoutSetupText")->text(),
                 "No job-source API keys configured. Add JSearch or Adzuna credentials in Settings.");
        QVERIFY(!page.screen.findChild<QPushButton*>("scoutOpenFolder"));
        // The run itself reports the same and starts nothing.
        QTest::mouseClick(child<QPushButton>(page.screen, "runScout"), Qt::LeftButton);
        QTRY_VERIFY(page.screen.findChild<WarningBox*>("scoutError"));
        QVERIFY(child<WarningBox>(page.screen, "scoutError")->text().contains("No job-source API keys"));
    }

    void skippedJobsHideUntilAskedFor() {
        StateRig rig(nullptr, [](FakeBackend& b) { b.setRoute("GET /config", FakeResponse::json(200, keysConfig)); });
        QVERIFY(rig.waitReady());
        seed(rig, "Lead", 90, "apply");
        seed(rig, "Admin", 70, "maybe");
        seed(rig, "Night", 40, "skip");
        awaitTask(rig.state->scout().loadScoredJobs());
        Page page(rig);
        // All three jobs are loaded, but "Night" is graded "skip", so two cards are drawn and the
        // match count follows what is shown.
        QTRY_COMPARE(page.cards().size(), 2);
        QCOMPARE(page.text("scoutMatchCount"), "2 matches");
        auto* toggle = child<ToggleChip>(page.screen, "scoutSkippedToggle");
        QCOMPARE(toggle->text(), "Show 1 skipped");
        QCOMPARE(page.cards().first()->job().title, "Lead");
        toggle->click();
        QTRY_COMPARE(page.cards().size(), 3);
        QCOMPARE(page.text("scoutMatchCount"), "3 matches");
        // The chip is looked up again rather than read through the earlier pointer, because a
        // redraw may have replaced it.
        QCOMPARE(child<ToggleChip>(page.screen, "scoutSkippedToggle")->text(), "Hide 1 skipped");
        JobCard* skipped = page.cards().last();
        // A skipped card is set apart by a graphics effect as well as by its label.
        QVERIFY(skipped->graphicsEffect());
        QCOMPARE(child<QLabel>(*skipped, "scoreVerdict")->text(), "SKIP");
        // The card cuts its lists short: two of the five seeded reasons and one of the two red
        // flags.
        QCOMPARE(skipped->findChildren<QLabel*>("jobReason").size(), 2);
        QCOMPARE(skipped->findChildren<QLabel*>("jobRedFlag").size(), 1);
    }

    void feedbackHidesTheCardAndIsStored() {
        StateRig rig(nullptr, [](FakeBackend& b) { b.setRoute("GET /config", FakeResponse::json(200, keysConfig)); });
        QVERIFY(rig.waitReady());
        const qint64 id = seed(rig, "Lead", 90, "apply");
        awaitTask(rig.state->scout().loadScoredJobs());
        Page page(rig);
        QTRY_COMPARE(page.cards().size(), 1);
        // The buttons are named "feedback:" plus the action, and that same action is what ends up
        // in the stored row.
        QTest::mouseClick(child<QToolButton>(*page.cards().first(), "feedback:bad_match"), Qt::LeftButton);
        QTRY_COMPARE(page.cards().size(), 0);
        // Waiting for the message before reading the table gives the save time to finish, as the
        // card disappears on its own schedule.
        QTRY_COMPARE(snackText(page.screen), "Marked as bad match — noted for future scoring");
        const QJsonArray feedback = awaitTask(rig.tables.select({"scout_feedback", "*", {}, std::nullopt, {}}));
        QCOMPARE(feedback.size(), 1);
        QCOMPARE(feedback[0]["job_id"].toInteger(), id);
        QCOMPARE(feedback[0]["action"].toString(), "bad_match");
        // With its one job reviewed, the page is back to the text for no scored jobs. No skips are
        // hidden, so "No strong matches" would be wrong here.
        QCOMPARE(page.text("scoutEmptyTitle"), "No scored jobs yet");
    }

    void exportHasScoredAndReviewedJobsWithFeedback() {
        StateRig rig(nullptr, [](FakeBackend& b) { b.setRoute("GET /config", FakeResponse::json(200, keysConfig)); });
        QVERIFY(rig.waitReady());
        // The comma and the quotes in this title force the export to quote the cell properly, or
        // the columns would shift when read back.
        seed(rig, "Lead, \"Platform\"", 90, "apply");
        seed(rig, "Night", 40, "skip");
        awaitTask(rig.state->scout().loadScoredJobs());
        Page page(rig);
        QTRY_COMPARE(page.cards().size(), 1);
        auto* exportButton = child<QPushButton>(page.screen, "scoutExportCsv");
        QVERIFY(exportButton->isEnabled());
        QTest::mouseClick(child<QToolButton>(*page.cards().first(), "feedback:applied"), Qt::LeftButton);
        // The export must see "Lead" as reviewed, so the test waits for its card to go before
        // clicking.
        QTRY_COMPARE(page.cards().size(), 0);

        QTemporaryDir dir;
        const QString path = dir.filePath("scout.csv");
        // The name is queued before the click because the fake file dialog answers from this
        // queue.
        page.seams.files.nextNames.enqueue(path);
        QTest::mouseClick(exportButton, Qt::LeftButton);
        QCOMPARE(page.seams.files.suggested, QStringList{"quillory-scout.csv"});
        QString error;
        // Reading the file with a separate CSV parser checks the format itself, including quotes
        // and line breaks inside cells. Three rows are the header and two jobs.
        const QList<QStringList> rows = readCsvWithPython(path, &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QCOMPARE(rows.size(), 3);
        const QStringList header = rows.first();
        // Cells are found by header name, so columns may be reordered freely. A name that is not
        // in the header gives index -1, so renaming a column means changing it here too.
        const auto cell = [&](int row, const char* name) { return rows[row][header.indexOf(name)]; };
        // The skipped job is still scored; the one given feedback comes after it with the action.
        QCOMPARE(cell(1, "Title"), "Night");
        QCOMPARE(cell(1, "Verdict"), "skip");
        QCOMPARE(cell(1, "Feedback"), "");
        QCOMPARE(cell(2, "Title"), "Lead, \"Platform\"");
        QCOMPARE(cell(2, "Score"), "90");
        QCOMPARE(cell(2, "Verdict"), "apply");
        // Both red flags are in the file, joined by a line break in one cell, although the card
        // shows just one.
        QCOMPARE(cell(2, "Red flags"), "far\nnight shifts");
        QCOMPARE(cell(2, "Feedback"), "applied");
        // The message counts jobs and leaves the header out, hence 2 for a file of three rows.
        QTRY_COMPARE(snackText(page.screen), "Exported 2 rows to scout.csv");
    }

    void refusedFeedbackBringsTheCardBack() {
        StateRig rig(nullptr, [](FakeBackend& b) { b.setRoute("GET /config", FakeResponse::json(200, keysConfig)); });
        QVERIFY(rig.waitReady());
        const qint64 id = seed(rig, "Lead", 90, "apply");
        awaitTask(rig.state->scout().loadScoredJobs());
        // Removed after loading, so the state still holds the job and draws its card while the
        // tables have no row for the feedback to refer to.
        awaitTask(rig.tables.remove("scout_jobs", {{"id", id}}));
        Page page(rig);
        QTRY_COMPARE(page.cards().size(), 1);
        QTest::mouseClick(child<QToolButton>(*page.cards().first(), "feedback:applied"), Qt::LeftButton);
        QTRY_COMPARE(snackText(page.screen), "Could not save — the card has been restored");
        // Checked after the message on purpose: one card is also the count before the click, so on
        // its own this would prove nothing.
        QTRY_COMPARE(page.cards().size(), 1);
        QVERIFY(child<WarningBox>(page.screen, "scoutError")->text().startsWith("Could not save feedback: "));
    }

    // The apply link comes from a job service or a cloud row: "View Listing" is offered, on the
    // card and in the dialog, only for a web address, and opens exactly that.
    void viewListingOnlyForWebAddresses_data() {
        QTest::addColumn<std::optional<QString>>("applyUrl");
        QTest::addColumn<QString>("opened");  // empty: not offered
        using O = std::optional<QString>;
        QTest::newRow("https") << O("https://jobs.example/7?src=js") << "https://jobs.example/7?src=js";
        QTest::newRow("http, trimmed") << O(" http://jobs.example/7 ") << "http://jobs.example/7";
        // Expected in lower case because QUrl normalises the scheme, and the comparison is between
        // QUrl values.
        QTest::newRow("upper-case scheme") << O("HTTPS://jobs.example/7") << "https://jobs.example/7";
        QTest::newRow("local file") << O("file:///home/me/.ssh/id_rsa") << "";
        QTest::newRow("script") << O("javascript:alert(document.cookie)") << "";
        QTest::newRow("mail") << O("mailto:hr@jobs.example") << "";
        QTest::newRow("another handler") << O("ms-settings:privacy") << "";
        // The scheme alone is not enough: with a single slash, "jobs" is part of the path and the
        // host is empty.
        QTest::newRow("web scheme without a host") << O("http:/jobs/7") << "";
        QTest::newRow("no scheme") << O("jobs.example/7") << "";
        QTest::newRow("blank") << O("   ") << "";
        QTest::newRow("none") << O() << "";
    }

    void viewListingOnlyForWebAddresses() {
        QFETCH(std::optional<QString>, applyUrl);
        QFETCH(QString, opened);
        ScoutJob made = job(7, 82, "apply");
        made.applyUrl = applyUrl;
        const std::optional<QUrl> address = ScoutView::listingAddress(made);
        // The shared rule is checked first, then both places that use it, so a failure shows
        // whether the rule or a widget is at fault.
        QCOMPARE(address.has_value(), !opened.isEmpty());
        if (address) QCOMPARE(*address, QUrl(opened));

        FakeUrlOpener urls;
        QWidget host;
        // The card is on the stack and declared after its parent, so it is destroyed first and
        // detaches itself. The dialog is on the heap and is deleted by the host.
        JobCard card(
            made, urls, [](qint64, const QString&) {}, &host);
        auto* dialog = new JobDetailDialog(
            made, urls, [](qint64, const QString&) {}, &host);
        auto* onCard = card.findChild<QPushButton*>("jobViewListing");
        auto* inDialog = dialog->findChild<QPushButton*>("jobDetailViewListing");
        QCOMPARE(onCard != nullptr, !opened.isEmpty());
        QCOMPARE(inDialog != nullptr, !opened.isEmpty());
        // Rows without a valid address end here, where both button pointers are null and there is
        // nothing to click.
        if (opened.isEmpty()) return;
        QTest::mouseClick(onCard, Qt::LeftButton);
        QTest::mouseClick(inDialog, Qt::LeftButton);
        // One click on the card and one in the dialog, so the same address is expected twice.
        QCOMPARE(urls.opened, (QList<QUrl>{QUrl(opened), QUrl(opened)}));
    }

    // Every text of a job comes from a job service, the model or a cloud row: each shows as typed.
    void jobTextsShowAsTyped() {
        // Guards the test itself: a QLabel left on automatic format turns to rich text when this
        // check is true. With a text that failed it, the checks below would pass for any label.
        QVERIFY(Qt::mightBeRichText(hostileText));
        ScoutJob made = job(7, 82, "apply");
        made.title = hostileText;
        made.company = hostileText;
        made.locationText = hostileText;
        made.source = hostileText;
        made.employmentType = hostileText;
        made.description = hostileText;
        made.applyUrl = QStringLiteral("https://jobs.example/7");
        made.score->verdict = hostileText;
        made.score->resumeVariant = hostileText;
        made.score->reasons = {hostileText, hostileText};
        made.score->redFlags = {hostileText};
        made.score->tailoringTips = {hostileText};
        FakeUrlOpener urls;
        QWidget host;
        JobCard card(
            made, urls, [](qint64, const QString&) {}, &host);
        QCOMPARE(markupLabels(card), QStringList());
        QCOMPARE(child<QLabel>(card, "jobTitle")->text(), hostileText);
        QCOMPARE(child<QLabel>(card, "jobReason")->text(), hostileText);
        QCOMPARE(child<QLabel>(card, "jobRedFlag")->text(), hostileText);
        // Title, place, variant tag, two reasons, one red flag (the source tag is in capitals).
        QCOMPARE(literalLabels(card, hostileText), 6);

        auto* dialog = new JobDetailDialog(
            made, urls, [](qint64, const QString&) {}, &host);
        QCOMPARE(markupLabels(*dialog), QStringList());
        QCOMPARE(child<QLabel>(*dialog, "jobDetailTitle")->text(), hostileText);
        QStringList points;
        for (QLabel* point : dialog->findChildren<QLabel*>("bulletItem")) points << point->text();
        // Two reasons, one red flag and one tailoring tip make the four points, all drawn as the
        // same kind of item.
        QCOMPARE(points, QStringList(4, hostileText));
        // Title, place, employment type, variant, four points, description.
        QCOMPARE(literalLabels(*dialog, hostileText), 9);
    }

    void detailDialogShowsTheWholeAssessment() {
        ScoutJob made = job(7, 82, "apply");
        made.company = QStringLiteral("Acme");
        made.locationText = QStringLiteral("Burbank, CA");
        made.isRemote = true;
        made.applyUrl = QStringLiteral("https://jobs.example/7");
        made.description = QStringLiteral("Keep <b>the</b> studio running.");
        made.employmentType = QStringLiteral("FULL_TIME");
        // The same moment is used for the posting time and handed to the dialog, so 30 hours
        // always reads as "1d ago" however slowly the test runs.
        const QDateTime now = QDateTime::currentDateTimeUtc();
        made.postedAt = now.addSecs(-30 * 3600);
        made.score->fitA = 70;
        made.score->fitB = 49;
        made.score->resumeVariant = QStringLiteral("it_support");
        made.score->reasons = {"Jamf"};
        made.score->redFlags = {"On call"};
        made.score->tailoringTips = {"Lead with AV"};
        FakeUrlOpener urls;
        // Declared before the host, so the list outlives the dialog whose callback holds a
        // reference to it.
        QList<std::pair<qint64, QString>> given;
        QWidget host;
        auto* dialog = new JobDetailDialog(
            made, urls,
            [&given](qint64 jobId, const QString& action) {
                given.append({jobId, action});
            },
            &host, now);
        QCOMPARE(child<QLabel>(*dialog, "jobDetailTitle")->text(), "Job 82");
        QStringList chips;
        // Drops what comes before the first space in each chip and compares the rest. A chip with
        // no space comes out empty, as the third one does. Underscores in "FULL_TIME" and
        // "it_support" are shown as spaces.
        for (QLabel* chip : dialog->findChildren<QLabel*>("infoChip")) chips << chip->text().section(' ', 1);
        QCOMPARE(chips, (QStringList{"Not listed", "FULL TIME", "", "1d ago", "it support"}));
        QStringList headers;
        for (QLabel* header : dialog->findChildren<QLabel*>("sectionHeader")) headers << header->text();
        QCOMPARE(headers, (QStringList{"Why it matches", "Red flags", "Tailoring tips", "Job description"}));
        // The tags must still be there as characters, and the plain text format keeps Qt from
        // interpreting them.
        QCOMPARE(child<QLabel>(*dialog, "jobDescription")->text(), "Keep <b>the</b> studio running.");
        QCOMPARE(child<QLabel>(*dialog, "jobDescription")->textFormat(), Qt::PlainText);
        const auto bars = dialog->findChildren<QWidget*>("fitBar");
        QCOMPARE(bars.size(), 2);
        QCOMPARE(bars[0]->accessibleName(), "IT Support Fit 70");
        // The dialog offers no button for a bad match, an action the card does have.
        QVERIFY(!dialog->findChild<QPushButton*>("feedback:bad_match"));
        QTest::mouseClick(child<QPushButton>(*dialog, "jobDetailViewListing"), Qt::LeftButton);
        QCOMPARE(urls.opened, QList<QUrl>{QUrl("https://jobs.example/7")});
        // Shown first so that the last check means something: a dialog that had not been opened
        // would be invisible anyway.
        dialog->show();
        QTest::mouseClick(child<QPushButton>(*dialog, "jobDetailSkip"), Qt::LeftButton);
        // Skipping reports the job's id and the action once through the callback, and then closes
        // the dialog.
        QCOMPARE(given, (QList<std::pair<qint64, QString>>{{7, "skip"}}));
        QVERIFY(!dialog->isVisible());
    }
};

// Supplies main() with a QApplication, which widgets need. The moc include has to come after the
// class, since the generated code uses its full definition.
QTEST_MAIN(ScoutScreenTest)
#include "scout_screen_test.moc"
