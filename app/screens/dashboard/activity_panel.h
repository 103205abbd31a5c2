#pragma once

#include <QFrame>
#include <QList>

#include "present/activity_series.h"

class AppState;
class QChart;
class QChartView;
class QLabel;

// The dashboard's "Activity" card: emails per category over the last scans as stacked bars, and the
// search's funnel from the flags. Redraws when the state's history or flags change what it shows,
// and re-colours with the theme. Screen readers get the numbers as the panel's description.
class ActivityPanel : public QFrame {
    Q_OBJECT

public:
    explicit ActivityPanel(AppState& state, QWidget* parent = nullptr);

    const QList<ActivitySeries::ScanBar>& bars() const { return m_bars; }
    const QList<ActivitySeries::FunnelStep>& steps() const { return m_steps; }
    QChart* scanChart() const;
    QChart* funnelChart() const;

protected:
    void changeEvent(QEvent* event) override;

private:
    void refresh();
    void redraw();
    void drawScans();
    void drawFunnel();
    void paintTheme(QChart* chart);

    AppState& m_state;
    QList<ActivitySeries::ScanBar> m_bars;
    QList<ActivitySeries::FunnelStep> m_steps;
    QColor m_drawnSurface;
    QLabel* m_title = nullptr;
    QChartView* m_scanView = nullptr;
    QChartView* m_funnelView = nullptr;
};
