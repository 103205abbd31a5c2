#pragma once

#include <QWidget>

class QLineEdit;
class QPushButton;

// The row above the results: the search field and "Export CSV…" with its choice of the displayed
// scan or all scans.
class ResultsToolbar : public QWidget {
    Q_OBJECT

public:
    explicit ResultsToolbar(QWidget* parent = nullptr);

    QLineEdit& searchField() { return *m_search; }
    QPushButton& exportButton() { return *m_export; }
    void focusSearch();

Q_SIGNALS:
    void queryChanged(const QString& query);
    void exportRequested(bool allRuns);

private:
    QLineEdit* m_search = nullptr;
    QPushButton* m_export = nullptr;
};
