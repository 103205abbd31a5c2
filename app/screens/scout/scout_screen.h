#pragma once

#include <QPointer>
#include <QWidget>

#include "platform/seams.h"

class AppState;
class QLabel;
class QPushButton;
class QScrollArea;
class QVBoxLayout;
class Spinner;
struct ScoutJob;

// The Scout page: run button and progress, the last run's counters, the scored jobs best first as
// cards with one-click feedback, and what is missing when a run cannot start.
class ScoutScreen : public QWidget {
    Q_OBJECT

public:
    ScoutScreen(AppState& state, Seams seams, QWidget* parent = nullptr);

    bool showSkipped() const { return m_showSkipped; }
    // "Export CSV…": the scored jobs and those reviewed since sign-in, with scores, verdicts and feedback.
    void exportCsv();

protected:
    // The cards take their colours from the window's theme: a new theme, or a first window, redraws them.
    void changeEvent(QEvent* event) override;

private:
    QWidget* buildHeader();
    void render();
    void renderSetup();
    void renderCards();
    void openDetail(const ScoutJob& job);
    void giveFeedback(qint64 jobId, const QString& action);

    AppState& m_state;
    Seams m_seams;
    bool m_showSkipped = false;
    QLabel* m_status = nullptr;
    QPushButton* m_run = nullptr;
    QPushButton* m_export = nullptr;
    Spinner* m_spinner = nullptr;
    QVBoxLayout* m_column = nullptr;
    QPointer<QWidget> m_dynamic;
};
