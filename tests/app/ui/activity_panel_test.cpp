/*
 * Checks the activity charts at two levels. The first tests call the ActivitySeries functions
 * directly, with a hand-made scan history, and compare the bars, funnel steps and description they
 * return. The others put an ActivityPanel on a StateRig that serves fixture runs, and read the
 * values and colours back from the Qt chart objects. Histories go in newest first, while bars come
 * out oldest first, so expected lists run opposite to their input.
 */
#include <QAccessible>
#include <QApplication>
#include <QBarSet>
#include <QChart>
#include <QChartView>
#include <QHorizontalBarSeries>
#include <QLegend>
#include <QStackedBarSeries>
#include <QTest>

#include "coro_test.h"
#include "present/activity_series.h"
#include "results_fixture.h"
#include "screens/dashboard/activity_panel.h"
#include "state_rig.h"
#include "theme/theme.h"

using namespace ResultsFixture;
using ActivitySeries::FunnelStep;
using ActivitySeries::ScanBar;

namespace {

// Takes no count of irrelevant mails: that figure is worked out from the others by scanBars.
ScanRun scan(qint64 id, const QString& runAt, qint64 scanned, qint64 interviews, qint64 listings, qint64 rejections) {
    ScanRun run;
    run.id = id;
    run.runAt = runAt;
    run.emailsScanned = scanned;
    run.interviews = interviews;
    run.jobListings = listings;
    run.rejections = rejections;
    return run;
}

// The fixture history, newest first as the backend sends it.
QList<ScanRun> fixtureHistory() {
    return {scan(9, "2025-03-06T08:00:00", 20, 1, 4, 2), scan(8, "2025-03-05T17:30:00.123456", 3, 0, 2, 0),
            scan(7, "not a time", 10, 2, 1, 1),
            // A history row whose counts exceed what it says it scanned: no negative bar.
            scan(6, "2025-03-01T09:00:00", 1, 1, 1, 0)};
}

QList<qreal> values(const QBarSet* set) {
    QList<qreal> out;
    for (int i = 0; i < set->count(); ++i) out << set->at(i);
    return out;
}

// Finds a set by its label, so the tests do not depend on the order in which the categories are
// stacked.
QBarSet* setNamed(QAbstractBarSeries* series, const QString& label) {
    for (QBarSet* set : series->barSets())
        if (set->label() == label) return set;
    qWarning("no bar set %s", qPrintable(label));
    return nullptr;
}

// Null unless the chart holds exactly one series and it is of the wanted type. Checking the result
// after an update therefore also shows that no old series was left beside the new one.
template <typename Series>
Series* seriesOf(QChart* chart) {
    const QList<QAbstractSeries*> all = chart->series();
    return all.size() == 1 ? qobject_cast<Series*>(all.first()) : nullptr;
}

}  // namespace

class ActivityPanelTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() {
        QApplication::setQuitOnLastWindowClosed(false);
        QApplication::setPalette(buildDarkTheme().palette());
    }

    void scanBarsOldestFirst() {
        const QList<ScanBar> bars = ActivitySeries::scanBars(fixtureHistory());
        // The last figure of each bar is the scanned count less the three categories, never below
        // zero: 20 - 1 - 4 - 2 = 13 for run 9, 10 - 2 - 1 - 1 = 6 for run 7, and 1 - 1 - 1 - 0 =
        // -1, shown as 0, for run 6. Run 7 has a time that cannot be read, so its label falls back
        // to "#7".
        const QList<ScanBar> expected{
            {6, "Mar 1", 1, 1, 0, 0}, {7, "#7", 2, 1, 1, 6}, {8, "Mar 5", 0, 2, 0, 1}, {9, "Mar 6", 1, 4, 2, 13}};
        QCOMPARE(bars, expected);
    }

    void scanBarsKeepTheNewestThirty() {
        QList<ScanRun> history;
        // Runs 45 down to 1, with the id doubling as the scanned count. Keeping the newest thirty
        // leaves 45 to 16, which turned round start at 16. With no other category, all 45 mails of
        // the last run are irrelevant.
        for (qint64 id = 45; id >= 1; --id) history << scan(id, "2025-03-01T09:00:00", id, 0, 0, 0);
        const QList<ScanBar> bars = ActivitySeries::scanBars(history);
        QCOMPARE(bars.size(), ActivitySeries::scanLimit);
        QCOMPARE(bars.first().runId, 16);
        QCOMPARE(bars.last().runId, 45);
        QCOMPARE(bars.last().irrelevant, 45);
    }

    void funnelFromHistoryAndFlags() {
        const QMap<QString, QString> flags{{"a", "applied"},
                                           {AppState::jobFlagKey("l", 0), "applied"},
                                           {AppState::jobFlagKey("l", 1), "not_interested"},
                                           {"b", "responded"},
                                           {"c", "scheduled"},
                                           {"d", "scheduled"}};
        // Listings and interviews are summed over the history: 4 + 2 + 1 + 1 = 8 and 1 + 0 + 2 + 1
        // = 4. The other steps count flags: "a" and job 0 of "l" make two applied, while
        // "not_interested" adds to no step.
        const QList<FunnelStep> expected{
            {"Listings seen", 8}, {"Jobs applied", 2}, {"Interviews", 4}, {"Responded", 1}, {"Scheduled", 2}};
        QCOMPARE(ActivitySeries::funnel(fixtureHistory(), flags), expected);
        const QList<FunnelStep> empty = ActivitySeries::funnel({}, {});
        // Without history or flags the five steps are still there, each at zero, so the funnel
        // keeps its shape.
        QCOMPARE(empty.size(), 5);
        for (const FunnelStep& step : empty) QCOMPARE(step.count, 0);
    }

    void describeGivesTheNumbers() {
        // One line for each bar, then one for the funnel. The first history entry is the newest
        // scan, run 9, and with no flags the steps that count them read 0.
        const QString text = ActivitySeries::describe(ActivitySeries::scanBars({fixtureHistory().first()}),
                                                      ActivitySeries::funnel({fixtureHistory().first()}, {}));
        QCOMPARE(text, QStringLiteral("Mar 6: 1 interviews, 4 job listings, 2 rejections, 13 irrelevant\n"
                                      "Listings seen 4 → Jobs applied 0 → Interviews 1 → Responded 0 → Scheduled 0"));
    }

    void panelDrawsTheStateAndFollowsIt() {
        const QJsonObject older =
            run(1, "2025-03-04T09:15:22", {email("i1", "INTERVIEW_REQUEST")},
                {email("l1", "JOB_LISTING"), email("l2", "JOB_LISTING")}, {}, {email("x1", "IRRELEVANT")});
        const QJsonObject newer =
            run(2, "2025-03-05T10:00:00", {}, {email("l3", "JOB_LISTING")}, {email("r1", "REJECTION")});
        StateRig rig(nullptr, serve({newer, older}, {{"i1", "responded"}}));
        QVERIFY(rig.waitReady());
        ActivityPanel panel(*rig.state);
        panel.resize(900, 320);
        panel.show();
        QVERIFY(QTest::qWaitForWindowExposed(&panel));

        auto* stacked = seriesOf<QStackedBarSeries>(panel.scanChart());
        QVERIFY(stacked);
        // The first value belongs to the older run, although the newer one is served first: one
        // interview in the older, none in the newer.
        QCOMPARE(values(setNamed(stacked, "Interviews")), (QList<qreal>{1, 0}));
        QCOMPARE(values(setNamed(stacked, "Job listings")), (QList<qreal>{2, 1}));
        QCOMPARE(values(setNamed(stacked, "Rejections")), (QList<qreal>{0, 1}));
        QCOMPARE(values(setNamed(stacked, "Irrelevant")), (QList<qreal>{1, 0}));
        // The three listings are l1 and l2 from the older run and l3 from the newer. The single
        // interview, i1, is flagged as responded, and nothing is applied or scheduled yet.
        auto* funnel = seriesOf<QHorizontalBarSeries>(panel.funnelChart());
        QVERIFY(funnel);
        // Drawn bottom up: scheduled, responded, interviews, applied, listings.
        QCOMPARE(values(funnel->barSets().first()), (QList<qreal>{0, 1, 1, 0, 3}));

        // A flag set through the state redraws the funnel.
        awaitTask(rig.state->setJobFlag("l3", 0, "applied"));
        // Looked up again because a redraw may replace the series, which would leave the earlier
        // pointer dangling. Of the five values only the applied one moves, from 0 to 1.
        funnel = seriesOf<QHorizontalBarSeries>(panel.funnelChart());
        QVERIFY(funnel);
        QCOMPARE(values(funnel->barSets().first()), (QList<qreal>{0, 1, 1, 1, 3}));
        QCOMPARE(panel.steps().at(1).count, 1);

        // The numbers reach screen readers.
        QAccessibleInterface* chart = QAccessible::queryAccessibleInterface(panel.findChild<QChartView*>("scanChart"));
        QVERIFY(chart);
        QCOMPARE(chart->text(QAccessible::Name), QStringLiteral("Emails per scan by category"));
        QVERIFY(chart->text(QAccessible::Description).contains(QStringLiteral("Mar 5: 0 interviews, 1 job listings")));
        QVERIFY(panel.accessibleDescription().contains(QStringLiteral("Jobs applied 1")));
    }

    void panelRecoloursWithTheTheme() {
        StateRig rig(nullptr, serve({run(1, "2025-03-04T09:15:22", {email("i1", "INTERVIEW_REQUEST")}, {}, {})}));
        QVERIFY(rig.waitReady());
        QWidget window;
        window.setPalette(buildDarkTheme().palette());
        // Being a child of window, the panel takes its colours from the palette set there, so the
        // theme can be switched on the window alone.
        auto* panel = new ActivityPanel(*rig.state, &window);
        window.resize(900, 320);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const Theme dark = buildDarkTheme();
        const Theme light = buildLightTheme();
        // Guards the comparisons below: if both themes used the same colour here, they would pass
        // without any recolouring.
        QVERIFY(dark.color(Role::TextSecondary) != light.color(Role::TextSecondary));
        QCOMPARE(panel->scanChart()->legend()->labelColor(), dark.color(Role::TextSecondary));
        auto* stacked = seriesOf<QStackedBarSeries>(panel->scanChart());
        QVERIFY(dark.color(Role::Irrelevant) != light.color(Role::Irrelevant));
        QCOMPARE(setNamed(stacked, "Irrelevant")->color(), dark.color(Role::Irrelevant));

        window.setPalette(light.palette());
        // Only this first check waits. The axes, the title and the bars are compared straight
        // after it, so they have to be recoloured by the time the legend is.
        QTRY_COMPARE(panel->scanChart()->legend()->labelColor(), light.color(Role::TextSecondary));
        QCOMPARE(panel->funnelChart()->axes(Qt::Vertical).first()->labelsColor(), light.color(Role::TextSecondary));
        QCOMPARE(panel->funnelChart()->titleBrush().color(), light.color(Role::TextPrimary));
        stacked = seriesOf<QStackedBarSeries>(panel->scanChart());
        QCOMPARE(setNamed(stacked, "Irrelevant")->color(), light.color(Role::Irrelevant));
        QCOMPARE(panel->scanChart()->axes(Qt::Horizontal).first()->labelsColor(), light.color(Role::TextSecondary));
    }
};

QTEST_MAIN(ActivityPanelTest)
#include "activity_panel_test.moc"
