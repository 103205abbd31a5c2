#pragma once

#include <QPointer>
#include <QWidget>

class AppState;
class QVBoxLayout;

// Page 0: whether the backend runs, what is missing before a scan, the figures of the newest
// scan, the next automatic scan, the scan controls and the recent scans; a getting-started card
// on the first run. Drawn from the state object whenever it notifies, redrawn only when what it
// shows changed.
class DashboardScreen : public QWidget {
    Q_OBJECT

public:
    explicit DashboardScreen(AppState& state, QWidget* parent = nullptr);

    // Asks for confirmation, then forgets the seen emails (the "Reset Seen Emails" button).
    void confirmReset();

protected:
    void changeEvent(QEvent* event) override;

private:
    void render();
    void build(QVBoxLayout* column, QWidget* page);
    void buildOffline(QVBoxLayout* column, QWidget* page);
    void buildStats(QVBoxLayout* column, QWidget* page);
    void buildScanControls(QVBoxLayout* column, QWidget* page, bool canScan);
    void scan();

    AppState& m_state;
    QVBoxLayout* m_outer = nullptr;
    QPointer<QWidget> m_page;
    QString m_drawn;
};
