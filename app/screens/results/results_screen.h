#pragma once

#include <QHash>
#include <QPointer>
#include <QWidget>
#include <optional>

#include "platform/seams.h"
#include "screens/results/card_context.h"
#include "screens/results/results_model.h"

class AppState;
class CardColumn;
class QLabel;
class QScrollArea;
class QVBoxLayout;

// Page 1: the emails of one scan run in their sections, with the run chips above them. Drawn
// from the state object whenever it notifies; the cards' expanded/seen marks live here, per uid,
// as long as the page. The search field narrows the displayed run as the user types.
class ResultsScreen : public QWidget {
    Q_OBJECT

public:
    ResultsScreen(AppState& state, Seams seams, QWidget* parent = nullptr);

    ResultsModel& model() { return m_model; }
    CardColumn& column() { return *m_column; }
    // The card of an email when it is built (in or near view), else null.
    class EmailCard* cardOf(const QString& uid) const;
    class ResultsToolbar& toolbar() {
        return *m_toolbar;
    }
    // "Export CSV…": the displayed scan, or every scan of the history.
    void exportCsv(bool allRuns);

protected:
    void changeEvent(QEvent* event) override;

private:
    struct Memory {
        bool expanded = false;
        bool seen = false;
    };
    void render();
    void search(const QString& query);
    void renderStrip();
    QWidget* createRow(const ResultsModel::Row& row, QWidget* parent);
    void updateRow(QWidget* widget, const ResultsModel::Row& row);

    AppState& m_state;
    FilePicker& m_files;
    CardContext m_context;
    ResultsModel m_model;
    QHash<QString, Memory> m_memory;
    QScrollArea* m_scroll = nullptr;
    class ResultsToolbar* m_toolbar = nullptr;
    QVBoxLayout* m_content = nullptr;
    CardColumn* m_column = nullptr;
    QWidget* m_empty = nullptr;
    QLabel* m_emptyTitle = nullptr;
    QLabel* m_emptyText = nullptr;
    QLabel* m_emptyGlyph = nullptr;
    QPointer<QWidget> m_strip;
    size_t m_stripSignature = 0;
    QColor m_drawnSurface;
};
