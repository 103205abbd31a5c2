#pragma once

#include <QHash>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <vector>

#include "screens/results/results_model.h"

class QScrollArea;

// The rows of a ResultsModel stacked in one column inside a scroll area, with widgets only for the
// rows in or near view. Rows out of view keep their last measured height (an estimate until they
// were ever shown), so the column's height and the scroll position stay steady.
class CardColumn : public QWidget {
public:
    using Create = std::function<QWidget*(const ResultsModel::Row& row, QWidget* parent)>;
    using Update = std::function<void(QWidget* widget, const ResultsModel::Row& row)>;

    CardColumn(ResultsModel& model, QScrollArea& scroll, Create create, Update update, QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return {0, m_total}; }
    // The widget of a row when it is built, else null.
    QWidget* widgetAt(int row) const;
    int builtCount() const { return static_cast<int>(m_widgets.size()); }
    // Makes the row's widget exist and scrolls it into view.
    QWidget* reveal(int row);
    // Re-measure after a widget changed its height on its own (a card expanded).
    void relayout();

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void reset();
    void removeRows(int first, int last);
    void insertRows(int first, int last);
    void changeRows(int first, int last);
    int measure(QWidget* widget) const;
    // Measures a built row again; true when its height changed (the column needs a new layout).
    bool settle(int row);
    void settleChanged();
    void drop(int row);

    ResultsModel& m_model;
    QScrollArea& m_scroll;
    Create m_create;
    Update m_update;
    std::vector<int> m_heights;
    std::vector<QPointer<QWidget>> m_widgets_by_row;
    QHash<QWidget*, int> m_widgets;
    int m_total = 0;
    bool m_laying = false;
    QList<QPointer<QWidget>> m_changed;
    bool m_settling = false;
};
