/*
 * Draws the state's scan history and flags as two charts, stacked bars per scan and a horizontal
 * funnel. A state change leads to `refresh`, which derives the figures and stops if they equal the
 * stored ones; a palette change skips that step and reuses them. Both paths end in `redraw`, which
 * rebuilds series and axes from scratch, since the colours are fixed when the sets are made.
 * `m_drawnSurface` records the surface colour last drawn for, and while invalid it means nothing
 * has been drawn yet.
 */
#include "screens/dashboard/activity_panel.h"

#include <QBarCategoryAxis>
#include <QBarSet>
#include <QChart>
#include <QChartView>
#include <QEvent>
#include <QHBoxLayout>
#include <QHorizontalBarSeries>
#include <QLabel>
#include <QLegend>
#include <QStackedBarSeries>
#include <QVBoxLayout>
#include <QValueAxis>

#include "components/plain_label.h"
#include "services/app_state.h"
#include "theme/theme.h"

namespace {

QChartView* chartView(const QString& name, const QString& accessibleName, QWidget* parent) {
    auto* chart = new QChart;
    chart->setBackgroundRoundness(0);
    chart->setMargins(QMargins(4, 4, 4, 4));
    chart->setAnimationOptions(QChart::NoAnimation);
    // The view takes ownership of the chart, so the panel keeps only the view pointers.
    auto* view = new QChartView(chart, parent);
    view->setObjectName(name);
    view->setAccessibleName(accessibleName);
    view->setRenderHint(QPainter::Antialiasing);
    view->setMinimumHeight(240);
    view->setFrameShape(QFrame::NoFrame);
    view->setStyleSheet(QStringLiteral("background: transparent;"));
    return view;
}

// The set has no parent until it is appended to a series, which then owns it.
QBarSet* barSet(const QString& label, const QColor& colour) {
    auto* set = new QBarSet(label);
    set->setColor(colour);
    set->setBorderColor(colour);
    return set;
}

// The value axis ends on a whole number above the highest bar, so a chart of zeros still draws.
QValueAxis* countAxis(qint64 highest) {
    auto* axis = new QValueAxis;
    axis->setRange(0, std::max<qint64>(1, highest));
    axis->setLabelFormat(QStringLiteral("%d"));
    // One interval per whole number up to four: a highest of 0 or 1 gives 2 ticks, 2 gives 3, and
    // 4 or more gives 5. Without this, the "%d" labels could repeat a number on small charts.
    axis->setTickCount(static_cast<int>(std::min<qint64>(std::max<qint64>(highest, 1), 4)) + 1);
    // May still change the range and tick count to reach round steps, so the axis can end above
    // `highest`.
    axis->applyNiceNumbers();
    return axis;
}

}  // namespace

ActivityPanel::ActivityPanel(AppState& state, QWidget* parent) : QFrame(parent), m_state(state) {
    setObjectName(QStringLiteral("activityPanel"));
    setProperty("card", true);
    setAccessibleName(QStringLiteral("Activity"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 14, 16, 14);
    column->setSpacing(8);
    m_title = new PlainLabel(QStringLiteral("Activity"), this);
    m_title->setStyleSheet(QStringLiteral("font-size: 15px; font-weight: 600;"));
    column->addWidget(m_title);
    auto* charts = new QHBoxLayout;
    charts->setSpacing(12);
    m_scanView = chartView(QStringLiteral("scanChart"), QStringLiteral("Emails per scan by category"), this);
    m_funnelView = chartView(QStringLiteral("funnelChart"), QStringLiteral("Search funnel"), this);
    // The stretch factors share the width 3 to 2 in favour of the scans.
    charts->addWidget(m_scanView, 3);
    charts->addWidget(m_funnelView, 2);
    column->addLayout(charts);
    connect(&m_state, &AppState::changed, this, &ActivityPanel::refresh);
    // Needs both views in place. It draws even with an empty history, because `m_drawnSurface` is
    // still invalid.
    refresh();
}

QChart* ActivityPanel::scanChart() const {
    return m_scanView->chart();
}

QChart* ActivityPanel::funnelChart() const {
    return m_funnelView->chart();
}

void ActivityPanel::changeEvent(QEvent* event) {
    QFrame::changeEvent(event);
    if (event->type() != QEvent::PaletteChange) return;
    // A palette change that leaves the surface colour alone costs no rebuild.
    if (themeOf(this).colors.surface == m_drawnSurface) return;
    redraw();
}

void ActivityPanel::refresh() {
    QList<ActivitySeries::ScanBar> bars = ActivitySeries::scanBars(m_state.history());
    QList<ActivitySeries::FunnelStep> steps = ActivitySeries::funnel(m_state.history(), m_state.flags());
    // A notice that changes neither leaves the charts as they are.
    if (bars == m_bars && steps == m_steps && m_drawnSurface.isValid()) return;
    m_bars = std::move(bars);
    m_steps = std::move(steps);
    redraw();
}

// Uses the stored bars and steps, so `refresh` must have set them first.
void ActivityPanel::redraw() {
    m_drawnSurface = themeOf(this).colors.surface;
    drawScans();
    drawFunnel();
    // One text describes both charts, so the panel and either view read out the full figures.
    const QString numbers = ActivitySeries::describe(m_bars, m_steps);
    setAccessibleDescription(numbers);
    m_scanView->setAccessibleDescription(numbers);
    m_funnelView->setAccessibleDescription(numbers);
}

// Colours only the axes already on the chart, which is why both draw methods call it last.
void ActivityPanel::paintTheme(QChart* chart) {
    const Theme theme = themeOf(this);
    // The card's own background shows through, whatever the theme.
    chart->setBackgroundVisible(false);
    chart->setPlotAreaBackgroundVisible(false);
    chart->legend()->setLabelColor(theme.color(Role::TextSecondary));
    chart->setTitleBrush(theme.color(Role::TextPrimary));
    for (QAbstractAxis* axis : chart->axes()) {
        axis->setLabelsColor(theme.color(Role::TextSecondary));
        axis->setLinePenColor(theme.color(Role::Border));
        axis->setGridLineColor(withOpacity(theme.color(Role::Border), 0.6));
    }
}

void ActivityPanel::drawScans() {
    QChart* chart = m_scanView->chart();
    // Deletes the old series along with their bar sets.
    chart->removeAllSeries();
    for (QAbstractAxis* axis : chart->axes()) {
        // Removing an axis hands its ownership back to the caller, so it has to be deleted here or
        // it would leak with each redraw.
        chart->removeAxis(axis);
        delete axis;
    }
    chart->setTitle(QStringLiteral("Emails per scan"));
    const Theme theme = themeOf(this);
    QBarSet* interviews = barSet(QStringLiteral("Interviews"), theme.color(Role::Interview));
    QBarSet* listings = barSet(QStringLiteral("Job listings"), theme.color(Role::JobListing));
    QBarSet* rejections = barSet(QStringLiteral("Rejections"), theme.color(Role::Rejection));
    QBarSet* irrelevant = barSet(QStringLiteral("Irrelevant"), theme.color(Role::Irrelevant));
    QStringList labels;
    qint64 highest = 0;
    for (const ActivitySeries::ScanBar& bar : m_bars) {
        *interviews << bar.interviews;
        *listings << bar.listings;
        *rejections << bar.rejections;
        *irrelevant << bar.irrelevant;
        // The bars are stacked, so the axis must reach the sum: 2 interviews, 5 listings, 1
        // rejection and 12 irrelevant need 20.
        highest = std::max(highest, bar.interviews + bar.listings + bar.rejections + bar.irrelevant);
        // Two scans on one day share a label; the axis needs distinct categories.
        QString label = bar.label;
        while (labels.contains(label)) label += QChar(0x200B);
        // The added character is a zero-width space, so the labels still look equal. A third scan
        // on the same day gets two of them, because the label with one is already taken.
        labels << label;
    }
    auto* series = new QStackedBarSeries;
    // The order here is the stacking order, with interviews at the base.
    series->append({interviews, listings, rejections, irrelevant});
    chart->addSeries(series);
    auto* categories = new QBarCategoryAxis;
    categories->append(labels);
    // Past a handful of scans the dates would be cut short side by side.
    if (labels.size() > 6) categories->setLabelsAngle(-60);
    chart->addAxis(categories, Qt::AlignBottom);
    // An axis can be attached only after both it and the series belong to the chart.
    series->attachAxis(categories);
    QValueAxis* counts = countAxis(highest);
    chart->addAxis(counts, Qt::AlignLeft);
    series->attachAxis(counts);
    chart->legend()->setAlignment(Qt::AlignBottom);
    paintTheme(chart);
}

void ActivityPanel::drawFunnel() {
    QChart* chart = m_funnelView->chart();
    chart->removeAllSeries();
    for (QAbstractAxis* axis : chart->axes()) {
        chart->removeAxis(axis);
        delete axis;
    }
    chart->setTitle(QStringLiteral("Search funnel"));
    const Theme theme = themeOf(this);
    QBarSet* set = barSet(QStringLiteral("Count"), theme.color(Role::BrandGreen));
    set->setLabelColor(theme.color(Role::TextPrimary));
    QStringList labels;
    qint64 highest = 0;
    // A horizontal bar chart draws its first category at the bottom; the funnel reads top down.
    for (auto it = m_steps.crbegin(); it != m_steps.crend(); ++it) {
        *set << it->count;
        // Count and label are added in the same pass, so they stay paired: steps A, B, C are
        // stored as C, B, A and A ends up on top.
        labels << it->label;
        highest = std::max(highest, it->count);
    }
    auto* series = new QHorizontalBarSeries;
    series->append(set);
    series->setLabelsVisible(true);
    series->setLabelsPosition(QAbstractBarSeries::LabelsInsideBase);
    chart->addSeries(series);
    auto* categories = new QBarCategoryAxis;
    categories->append(labels);
    // The sides are swapped compared with the scan chart: the bars lie flat, so categories run up
    // the left and counts along the bottom.
    chart->addAxis(categories, Qt::AlignLeft);
    series->attachAxis(categories);
    QValueAxis* counts = countAxis(highest);
    chart->addAxis(counts, Qt::AlignBottom);
    series->attachAxis(counts);
    // With a single set, a legend would only repeat "Count".
    chart->legend()->hide();
    paintTheme(chart);
}
