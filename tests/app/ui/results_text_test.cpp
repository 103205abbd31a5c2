/*
 * Checks the wording, colours and small decisions behind the results and dashboard screens by
 * calling plain functions with hand-made values and comparing exact results. Most checks are table
 * driven: a slot ending in _data fills named columns and rows, and Qt Test then runs the slot of
 * the same name once for each row, which reads the columns back with QFETCH. The remaining checks
 * are single slots with their values inline. Times are measured against one fixed "now", so
 * results do not depend on the day of the run. The test class keeps no fields, so a slot can run
 * alone or in another order.
 */
#include <QTest>

#include "present/dashboard_text.h"
#include "present/link_rules.h"
#include "present/mail_html.h"
#include "present/results_text.h"
#include "screens/results/category_picker.h"
#include "services/app_state.h"

// Qt Test carries column values in QVariant, so a type it does not know already must be declared
// before addColumn or QFETCH uses it. The macro specialises a Qt template and has to stay at
// global scope, outside the anonymous namespace below.
Q_DECLARE_METATYPE(Role)
Q_DECLARE_METATYPE(std::optional<QString>)
Q_DECLARE_METATYPE(ResultsText::CardStatus)

using namespace ResultsText;

namespace {

// Sets the fetched flag alone and leaves the other fields at their defaults, so the counts under
// test can only differ through that flag.
JobItem jobWith(bool fetched) {
    JobItem job;
    job.jdFetched = fetched;
    return job;
}

// Builds an email with one job per flag, in the order given; {true, false, false} makes three jobs
// with the first one fetched. The position matters where a job flag key names a job by its index.
EmailItem listing(const QString& uid, QList<bool> fetched) {
    EmailItem email;
    email.uid = uid;
    for (bool f : fetched) email.classification.jobs.append(jobWith(f));
    return email;
}

// Local noon of 2025-03-05 as "now": far from midnight, so the day cuts do not depend on the zone.
QDateTime noon() {
    // Local time matters for autoScanTexts_data too: toString(Qt::ISODate) writes no offset for
    // it, which gives the same bare form as the run times in chipDates_data.
    return QDateTime(QDate(2025, 3, 5), QTime(12, 0), Qt::LocalTime);
}

}  // namespace

// Qt Test finds the slots through the meta-object, so a new check has to be a private slot of this
// class. A plain member function would compile but never run.
class ResultsTextTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Values are streamed in the order of the addColumn calls, and their types must match the
    // columns. The rows cover two forms of the text: "all N" with an empty tooltip when nothing is
    // missing, and "x of N" with a tooltip counting the rest.
    void jobDescriptionCounts_data() {
        QTest::addColumn<QList<bool>>("fetched");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("tooltip");
        QTest::newRow("one fetched") << QList<bool>{true} << "JD data fetched for all 1 job"
                                     << "";
        // The tooltip number is the difference, 3 - 1 = 2 links, while "jobs" takes its plural
        // from the total of 3.
        QTest::newRow("one of three")
            << QList<bool>{true, false, false} << "JD data fetched for 1 of 3 jobs"
            << "2 links could not be fetched (login wall, expired token, or unsupported site)";
        // The two nouns are counted apart: 2 jobs in total gives "jobs", but only 1 is missing,
        // which gives "1 link".
        QTest::newRow("plural follows the total") << QList<bool>{false, true} << "JD data fetched for 1 of 2 jobs"
                                                  << "1 link could not be fetched (login wall, expired token, or "
                                                     "unsupported site)";
        QTest::newRow("all of two") << QList<bool>{true, true} << "JD data fetched for all 2 jobs"
                                    << "";
    }
    void jobDescriptionCounts() {
        QFETCH(QList<bool>, fetched);
        const JdCounts counts = jdCounts({listing("a", fetched)});
        QFETCH(QString, text);
        QCOMPARE(jdFetchText(counts), text);
        QFETCH(QString, tooltip);
        QCOMPARE(jdFetchTooltip(counts), tooltip);
    }

    // The input holds three jobs, one of them fetched. Dropping email "b" before counting leaves 1
    // of 1; counting without the filter would give 1 of 3.
    void hiddenEmailsLeaveTheCounts() {
        // The same map holds two kinds of key: a bare uid flags a whole email, and jobFlagKey(uid,
        // index) flags a single job.
        const QMap<QString, QString> flags{{"b", "not_interested"}, {AppState::jobFlagKey("a", 0), "not_interested"}};
        const QList<EmailItem> shown = visibleEmails({listing("a", {true}), listing("b", {false, false})}, flags);
        QCOMPARE(shown.size(), 1);
        QCOMPARE(shown.first().uid, QStringLiteral("a"));  // a job flag does not hide its email
        const JdCounts counts = jdCounts(shown);
        QCOMPARE(counts.total, 1);
        QCOMPARE(counts.enriched, 1);
    }

    void historyTexts() {
        QCOMPARE(historyHeader(1), QStringLiteral("History  (1 scan)"));
        QCOMPARE(historyHeader(5), QStringLiteral("History  (5 scans)"));
        // A run with its counters untouched must read the same as having no runs.
        ScanRun empty;
        QCOMPARE(latestSublabel({empty}), QStringLiteral("no results"));
        QCOMPARE(latestSublabel({}), QStringLiteral("no results"));
        ScanRun found;
        found.interviews = 1;
        found.jobListings = 2;
        found.rejections = 3;
        // The first run in the list counts as the latest: 1 + 2 + 3 = 6. Were the last one taken,
        // the empty run would give "no results".
        QCOMPARE(latestSublabel({found, empty}), QStringLiteral("6 found"));
    }

    void chipDates_data() {
        QTest::addColumn<QString>("runAt");
        QTest::addColumn<QString>("text");
        // The six-digit fraction of a second must not stop the time from being parsed, and it does
        // not show in the text.
        QTest::newRow("today") << "2025-03-05T09:15:22.123456"
                               << "Today\n9:15 AM";
        // Only 12 hours and 10 minutes before the fixed noon, yet labelled "Yesterday": the cut
        // follows the calendar day, not a span of 24 hours.
        QTest::newRow("yesterday late") << "2025-03-04T23:50:00"
                                        << "Yesterday\n11:50 PM";
        QTest::newRow("earlier day") << "2025-03-01T09:15:00"
                                     << "Mar 1\n9:15 AM";
        // Text that cannot be read as a date falls back to the run's id, which the test sets to 7;
        // the empty string below takes the same path.
        QTest::newRow("not a date") << "last tuesday"
                                    << "Run #7";
        QTest::newRow("empty") << ""
                               << "Run #7";
    }
    void chipDates() {
        QFETCH(QString, runAt);
        ScanRun run;
        run.id = 7;
        run.runAt = runAt;
        QFETCH(QString, text);
        QCOMPARE(chipDate(run, noon()), text);
    }

    void cardStatus_data() {
        // CardStatus is filled by position. As the rows show, the flags run applied, passed,
        // responded, scheduled, followed by the number applied to. Reordering the struct's members
        // would change what these rows mean while they still compile.
        QTest::addColumn<CardStatus>("status");
        QTest::addColumn<QString>("badge");
        // Held as int because Role has no value used here for "no colour"; the test maps an empty
        // optional to -1.
        QTest::addColumn<int>("colour");  // -1: none
        QTest::newRow("nothing") << CardStatus{} << "" << -1;
        QTest::newRow("one applied") << CardStatus{true, false, false, false, 1} << "Applied" << int(Role::Success);
        // The number appears from two upwards; with one applied the badge is the bare word.
        QTest::newRow("two applied") << CardStatus{true, false, false, false, 2} << "2 Applied" << int(Role::Success);
        // With both flags set, the badge and the colour must both follow applied, so the two
        // functions have to keep the same order of precedence.
        QTest::newRow("applied wins over passed")
            << CardStatus{true, true, false, false, 1} << "Applied" << int(Role::Success);
        QTest::newRow("passed") << CardStatus{false, true, false, false, 0} << "Passed" << int(Role::Alert);
        QTest::newRow("scheduled") << CardStatus{false, false, false, true, 0} << "Scheduled ✓" << int(Role::Success);
        QTest::newRow("responded") << CardStatus{false, false, true, false, 0} << "Responded ✓"
                                   << int(Role::BrandGreen);
    }
    void cardStatus() {
        QFETCH(CardStatus, status);
        QFETCH(QString, badge);
        QFETCH(int, colour);
        const std::optional<StatusBadge> shown = statusBadge(status);
        // A null QString equals an empty one, so "" in the table stands for no badge.
        QCOMPARE(shown ? shown->text : QString(), badge);
        const std::optional<Role> tint = statusColour(status);
        QCOMPARE(tint ? int(*tint) : -1, colour);
    }

    void scoreWordsAndColours_data() {
        QTest::addColumn<qint64>("score");
        QTest::addColumn<QString>("text");
        QTest::addColumn<Role>("colour");
        // Scores are held to 1 through 5 before they are worded. The explicit qint64 is needed
        // because a plain int literal would not match the column's type.
        QTest::newRow("0 clamps to 1") << qint64(0) << "Weak  1/5" << Role::Alert;
        QTest::newRow("2") << qint64(2) << "Weak  2/5" << Role::Alert;
        QTest::newRow("3") << qint64(3) << "Decent  3/5" << Role::Amber;
        QTest::newRow("4") << qint64(4) << "Strong  4/5" << Role::Success;
        QTest::newRow("7 clamps to 5") << qint64(7) << "Strong  5/5" << Role::Success;
    }
    void scoreWordsAndColours() {
        QFETCH(qint64, score);
        QFETCH(QString, text);
        QCOMPARE(scoreText(score), text);
        QFETCH(Role, colour);
        // scoreText gets the raw score and clamps it itself, whereas scoreRole is handed a clamped
        // one here.
        QCOMPARE(scoreRole(clampScore(score)), colour);
    }

    void cardTexts() {
        Classification c;
        c.role = QStringLiteral("Engineer");
        QCOMPARE(roleText(c), QStringLiteral("Engineer"));
        c.company = QStringLiteral("Acme");
        QCOMPARE(roleText(c), QStringLiteral("Engineer @ Acme"));
        // Clearing the optional leaves the company alone, and " @ " must go with the role; the
        // first check covers the opposite case of a role without a company.
        c.role.reset();
        QCOMPARE(roleText(c), QStringLiteral("Acme"));

        JobItem job;
        QCOMPARE(jobPlace(job), QStringLiteral("  ·  "));  // empty texts are joined too
        job.company = "Acme";
        job.location = "Berlin";
        job.remoteOk = true;
        QCOMPARE(jobPlace(job), QStringLiteral("Acme  ·  Berlin  ·  Remote OK"));

        // The prefix has 20 characters, so 80 more make 100, well past the limit of 70. The cut
        // text keeps 70 characters and adds the ellipsis, and the link of exactly 70 stays whole.
        const QString longLink = QStringLiteral("https://example.com/") + QString(80, QLatin1Char('x'));
        QCOMPARE(longLink.size(), 100);
        QCOMPARE(linkChipText(longLink), longLink.left(70) + QStringLiteral("…"));
        QCOMPARE(linkChipText(longLink.left(70)), longLink.left(70));

        QCOMPARE(categoryBadge("JOB_LISTING"), QStringLiteral("JOB LISTING"));
    }

    // A stored run may hold a link its mail never had (a model answer from before links were checked, a
    // row written to the cloud by anyone with the session): "Apply →" is offered for the mail's own only.
    void applyLinks_data() {
        // "own" is the result expected from ownLink, and "tile" the one from tileApplyLink, which
        // prefers a non-empty resolved link but only once the job's link is found in the mail.
        QTest::addColumn<std::optional<QString>>("link");
        QTest::addColumn<std::optional<QString>>("resolved");
        QTest::addColumn<std::optional<QString>>("own");
        QTest::addColumn<std::optional<QString>>("tile");
        const std::optional<QString> none;
        const QString a = QStringLiteral("https://a.example/job?id=1");
        const QString b = QStringLiteral("https://b.example/job/1");
        const QString invented = QStringLiteral("https://a.example/apply?cv=Ada%20Lovelace%20555-0100");
        QTest::newRow("the mail's own link") << std::optional(a) << none << std::optional(a) << std::optional(a);
        QTest::newRow("own, resolved by the fetch")
            << std::optional(a) << std::optional(b) << std::optional(a) << std::optional(b);
        // An empty resolved link counts as none, so the tile falls back to the mail's link.
        QTest::newRow("own, resolved empty")
            << std::optional(a) << std::optional(QString()) << std::optional(a) << std::optional(a);
        QTest::newRow("invented") << std::optional(invented) << none << none << none;
        // A resolved link does not make up for a link the mail lacks.
        QTest::newRow("invented, with a resolved link") << std::optional(invented) << std::optional(b) << none << none;
        // The comparison is exact: neither a change of case nor, in the next row, a shortened link
        // passes as the mail's own.
        QTest::newRow("in other letters") << std::optional(a.toUpper()) << none << none << none;
        QTest::newRow("a link's prefix") << std::optional(QStringLiteral("https://a.example/job")) << none << none
                                         << none;
        QTest::newRow("empty") << std::optional(QString()) << none << none << none;
        QTest::newRow("resolved only") << none << std::optional(b) << none << none;
        QTest::newRow("no link") << none << none << none << none;
    }
    void applyLinks() {
        QFETCH(std::optional<QString>, link);
        QFETCH(std::optional<QString>, resolved);
        QFETCH(std::optional<QString>, own);
        QFETCH(std::optional<QString>, tile);
        JobItem job;
        job.link = link;
        job.resolvedLink = resolved;
        // The matching link stands second, so the search must go past the first entry. The empty
        // entry gives the "empty" row its point: an empty link is refused even though the list
        // contains one.
        const QStringList emailLinks{QStringLiteral("https://z.example/"), QStringLiteral("https://a.example/job?id=1"),
                                     QString()};
        QCOMPARE(ownLink(job, emailLinks), own);
        QCOMPARE(tileApplyLink(job, emailLinks), tile);
        // Repeated for each row: with no links in the mail, nothing is offered, whatever the job
        // holds.
        QCOMPARE(tileApplyLink(job, {}), std::optional<QString>());
    }

    // Pins both sides of the limit: a body of 3990 characters already counts as cut, one of 3989
    // does not.
    void truncationEdge() {
        QVERIFY(!bodyTruncated(QString(3989, QLatin1Char('a'))));
        QVERIFY(bodyTruncated(QString(3990, QLatin1Char('a'))));
    }

    void autoScanTexts_data() {
        QTest::addColumn<std::optional<QString>>("next");
        QTest::addColumn<QString>("text");
        // Derives the stored time from the fixed noon; 95 minutes is 5700 seconds, giving 13:35,
        // shown as "1:35 PM" and "in 1h 35m".
        const auto ahead = [](int minutes) {
            return std::optional<QString>(noon().addSecs(minutes * 60).toString(Qt::ISODate));
        };
        QTest::newRow("59 minutes") << ahead(59) << "Auto-scan every 4h  ·  Next scan at 12:59 PM  (in 59m)";
        // The hour form starts at exactly 60 minutes and keeps its zero minutes.
        QTest::newRow("60 minutes") << ahead(60) << "Auto-scan every 4h  ·  Next scan at 1:00 PM  (in 1h 0m)";
        QTest::newRow("95 minutes") << ahead(95) << "Auto-scan every 4h  ·  Next scan at 1:35 PM  (in 1h 35m)";
        // A time already past is still shown, with a negative count of minutes.
        QTest::newRow("already past") << ahead(-2) << "Auto-scan every 4h  ·  Next scan at 11:58 AM  (in -2m)";
        QTest::newRow("none") << std::optional<QString>() << "Auto-scan every 4h  ·  Scheduled every 4h";
        // Unreadable text gives the same wording as having no next scan.
        QTest::newRow("not a date") << std::optional<QString>("soon") << "Auto-scan every 4h  ·  Scheduled every 4h";
    }
    void autoScanTexts() {
        QFETCH(std::optional<QString>, next);
        QFETCH(QString, text);
        QCOMPARE(DashboardText::autoScanText(4, next, noon()), text);
    }

    void dashboardTexts() {
        QCOMPARE(DashboardText::historyDate("2025-03-04T09:15:22"), QStringLiteral("2025-03-04  09:15"));
        // Without seconds the text comes back unchanged, while the line above drops the seconds
        // and puts two spaces in place of the T.
        QCOMPARE(DashboardText::historyDate("2025-03-04T09:15"), QStringLiteral("2025-03-04T09:15"));
        // The capitals show that the phrase is matched without regard to case and anywhere in the
        // message.
        QCOMPARE(DashboardText::errorTitle("Upgrade in PLANS & BILLING"), QStringLiteral("API Credits Exhausted"));
        QCOMPARE(DashboardText::errorTitle("Your credit balance is too low"), QStringLiteral("API Credits Exhausted"));
        QCOMPARE(DashboardText::errorTitle("Exception: connection refused"), QStringLiteral("Scan Error"));
        QCOMPARE(DashboardText::step(2, true).description, QStringLiteral("Email account configured."));
        QCOMPARE(DashboardText::step(3, false).title, QStringLiteral("Upload your resume"));
    }

    void linksFromMail_data() {
        QTest::addColumn<QString>("link");
        QTest::addColumn<bool>("encode");
        QTest::addColumn<QString>("opened");  // empty: not opened
        QTest::newRow("web") << "https://jobs.example.com/a?b=1" << false << "https://jobs.example.com/a?b=1";
        QTest::newRow("spaces after encoding") << "https://ex.example/a b" << true << "https://ex.example/a%20b";
        // The same link as the row above: its space is accepted only when encoding is asked for.
        QTest::newRow("spaces without encoding") << "https://ex.example/a b" << false << "";
        QTest::newRow("mail") << "mailto:hr@acme.example" << false << "mailto:hr@acme.example";
        // Encoding is on here and in the rows below, so a refusal comes from the link itself and
        // not from unencoded characters.
        QTest::newRow("local file") << "file:///usr/bin/xterm" << true << "";
        QTest::newRow("script") << "javascript:alert(1)" << true << "";
        QTest::newRow("no scheme") << "www.example.com" << true << "";
        QTest::newRow("empty") << "" << true << "";
        QTest::newRow("host missing") << "https://" << true << "";
    }
    void linksFromMail() {
        QFETCH(QString, link);
        QFETCH(bool, encode);
        QFETCH(QString, opened);
        const std::optional<QUrl> url = LinkRules::parse(link, encode);
        // The order matters: parse may return nothing, and the optional must be tested before it
        // is dereferenced. The table records only the joint outcome, not which of the two steps
        // refused a link.
        const bool open = url && LinkRules::openable(*url);
        // FullyEncoded keeps %20 visible in the comparison; the default form of toString could
        // show it as a space.
        QCOMPARE(open ? url->toString(QUrl::FullyEncoded) : QString(), opened);
    }

    void lightWrapper() {
        const QString page = MailHtml::wrapForLightRendering("<p>Hi</p>");
        // The start and the end are compared exactly, line breaks included, while the style rules
        // between them are only searched for and may change order.
        QVERIFY(
            page.startsWith("<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n"
                            "<meta name=\"color-scheme\" content=\"light only\">\n"));
        QVERIFY(
            page.contains("background: #ffffff !important; color: #1a1a1a !important; color-scheme: light "
                          "!important;"));
        QVERIFY(
            page.contains("font-family: -apple-system, BlinkMacSystemFont, \"Segoe UI\", Roboto, Arial, sans-serif; "
                          "line-height: 1.45; margin: 12px;"));
        QVERIFY(page.contains("a { color: #1976d2; }"));
        QVERIFY(page.endsWith("</head>\n<body>\n<p>Hi</p>\n</body>\n</html>"));
    }

    void pickerOutcomes_data() {
        QTest::addColumn<std::optional<QString>>("choice");
        QTest::addColumn<std::optional<QString>>("correction");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("code");
        using O = std::optional<QString>;
        QTest::newRow("closed") << O() << O() << int(PickerOutcome::Nothing) << "";
        QTest::newRow("own category, no correction") << O("JOB_LISTING") << O() << int(PickerOutcome::Nothing) << "";
        // Picking the mail's own category matters only when an earlier correction differs from it;
        // without one, as in the row above, there is nothing to record.
        QTest::newRow("own category after a correction")
            << O("JOB_LISTING") << O("REJECTION") << int(PickerOutcome::Record) << "JOB_LISTING";
        QTest::newRow("another") << O("REJECTION") << O() << int(PickerOutcome::Record) << "REJECTION";
        // The undo choice is a reserved value in the same field as the category codes, so no
        // category may use it. The code stays empty unless the outcome is Record.
        QTest::newRow("undo") << O("__undo__") << O("REJECTION") << int(PickerOutcome::Undo) << "";
    }
    void pickerOutcomes() {
        QFETCH(std::optional<QString>, choice);
        QFETCH(std::optional<QString>, correction);
        // The mail's own category is fixed for the whole table, which is why "JOB_LISTING" is the
        // choice that can lead to Nothing.
        const PickerOutcome outcome = pickerOutcome(choice, "JOB_LISTING", correction);
        QFETCH(int, kind);
        QCOMPARE(int(outcome.kind), kind);
        QFETCH(QString, code);
        QCOMPARE(outcome.code, code);
    }
};

// Starts a QCoreApplication and no GUI, so the functions tested here must not create widgets. The
// .moc include has to follow the class, since Q_OBJECT is used in a source file and not in a
// header.
QTEST_GUILESS_MAIN(ResultsTextTest)
#include "results_text_test.moc"
