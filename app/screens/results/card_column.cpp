/*
 * Keeps a scrollable column in step with a list model while building widgets just for the rows
 * near the viewport. Model signals, scrolling and resizing lead to relayout, which walks the rows
 * from the top, creates or drops widgets by distance from the view, and places them. Two vectors
 * indexed by row hold heights and widgets, and a hash maps each built widget back to its row, so
 * these three have to change together. The m_laying flag blocks relayout while they disagree. A
 * row that changes by itself is measured again through a queued call.
 */
#include "screens/results/card_column.h"

#include <QEvent>
#include <QScrollArea>
#include <QScrollBar>

namespace {
constexpr int spacing = 10;
// Rows this far outside the view are built too, so a short scroll shows no gap.
constexpr int margin = 400;

// The height a row counts for until its widget is first measured. A wrong guess shifts the rows
// below it once, when the row comes near the view.
int estimate(ResultsModel::Kind kind) {
    switch (kind) {
        case ResultsModel::Kind::Section:
            return 36;
        case ResultsModel::Kind::JdBar:
            return 22;
        case ResultsModel::Kind::Email:
            return 96;
    }
    return 96;
}
}  // namespace

CardColumn::CardColumn(ResultsModel& model, QScrollArea& scroll, Create create, Update update, QWidget* parent)
    : QWidget(parent), m_model(model), m_scroll(scroll), m_create(std::move(create)), m_update(std::move(update)) {
    setObjectName(QStringLiteral("cardColumn"));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    connect(&model, &QAbstractItemModel::modelReset, this, &CardColumn::reset);
    connect(&model, &QAbstractItemModel::rowsRemoved, this,
            [this](const QModelIndex&, int first, int last) { removeRows(first, last); });
    connect(&model, &QAbstractItemModel::rowsInserted, this,
            [this](const QModelIndex&, int first, int last) { insertRows(first, last); });
    connect(&model, &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex& from, const QModelIndex& to) { changeRows(from.row(), to.row()); });
    connect(scroll.verticalScrollBar(), &QScrollBar::valueChanged, this, &CardColumn::relayout);
    // The viewport can change its height without this column being resized, so its resize events
    // are watched separately.
    scroll.viewport()->installEventFilter(this);
    reset();
}

QSize CardColumn::sizeHint() const {
    return {400, m_total};
}

QWidget* CardColumn::widgetAt(int row) const {
    return row >= 0 && row < static_cast<int>(m_widgets_by_row.size()) ? m_widgets_by_row[row].data() : nullptr;
}

// Forgets and deletes a built widget but keeps the row's entry in m_heights, so rows below stay in
// place when a row scrolls away. A row without a widget is left alone.
void CardColumn::drop(int row) {
    QWidget* widget = m_widgets_by_row[row];
    if (!widget) return;
    m_widgets.remove(widget);
    m_widgets_by_row[row] = nullptr;
    widget->hide();
    widget->setParent(nullptr);
    // The widget may hold the button whose click led here.
    widget->deleteLater();
}

void CardColumn::reset() {
    // Dropping a widget can move the scroll bar, which asks for a layout: not while the rows and
    // their heights disagree.
    m_laying = true;
    for (int row = 0; row < static_cast<int>(m_widgets_by_row.size()); ++row) drop(row);
    m_heights.clear();
    m_widgets_by_row.clear();
    for (int row = 0; row < m_model.rowCount(); ++row) {
        m_heights.push_back(estimate(m_model.rowAt(row).kind));
        m_widgets_by_row.emplace_back();
    }
    m_laying = false;
    relayout();
}

void CardColumn::removeRows(int first, int last) {
    m_laying = true;
    for (int row = first; row <= last; ++row) drop(row);
    m_heights.erase(m_heights.begin() + first, m_heights.begin() + last + 1);
    m_widgets_by_row.erase(m_widgets_by_row.begin() + first, m_widgets_by_row.begin() + last + 1);
    // Widgets below the gap keep living and need their new row numbers. With rows 2 to 3 removed,
    // the widget of row 5 becomes row 5 - (3 - 2 + 1) = 3.
    for (auto it = m_widgets.begin(); it != m_widgets.end(); ++it)
        if (it.value() > last) it.value() -= last - first + 1;
    m_laying = false;
    relayout();
}

void CardColumn::insertRows(int first, int last) {
    m_laying = true;
    // Shifts the hash before the vectors grow: when rows 2 to 3 are inserted, the widget of row 2
    // becomes row 4.
    for (auto it = m_widgets.begin(); it != m_widgets.end(); ++it)
        if (it.value() >= first) it.value() += last - first + 1;
    // Ascending order puts each new entry at its final index. The new rows get no widget here;
    // relayout builds those that are near the view.
    for (int row = first; row <= last; ++row) {
        m_heights.insert(m_heights.begin() + row, estimate(m_model.rowAt(row).kind));
        m_widgets_by_row.insert(m_widgets_by_row.begin() + row, QPointer<QWidget>());
    }
    m_laying = false;
    relayout();
}

// Updates built widgets in place. Rows without a widget are skipped, because relayout creates them
// from the model's data at that time.
void CardColumn::changeRows(int first, int last) {
    bool moved = false;
    for (int row = first; row <= last; ++row) {
        QWidget* widget = widgetAt(row);
        if (!widget) continue;
        m_update(widget, m_model.rowAt(row));
        // settle stands first so that it runs for every built row; the other way round, the first
        // change would short-circuit the rest.
        moved = settle(row) || moved;
    }
    if (moved) relayout();
}

bool CardColumn::settle(int row) {
    QWidget* widget = widgetAt(row);
    if (!widget) return false;
    const int height = measure(widget);
    if (height == m_heights[row]) return false;
    // The rows below move only when this one changed its height.
    m_heights[row] = height;
    return true;
}

void CardColumn::settleChanged() {
    // Cleared before measuring, so a layout request that arrives during the loop queues another
    // pass.
    m_settling = false;
    bool moved = false;
    // The list is emptied before the loop, so entries added meanwhile belong to the next pass. A
    // widget dropped since then may still exist until its deferred deletion, which is why the hash
    // is checked as well as the pointer.
    for (const QPointer<QWidget>& widget : std::exchange(m_changed, {}))
        if (widget && m_widgets.contains(widget)) moved = settle(m_widgets.value(widget)) || moved;
    if (moved) relayout();
}

int CardColumn::measure(QWidget* widget) const {
    if (widget->hasHeightForWidth()) return widget->heightForWidth(width());
    return widget->sizeHint().height();
}

// Adds up heights and gaps to find the row's top, then scrolls there. The scroll bar clamps the
// value, so one of the last rows may end up lower than the top of the view.
QWidget* CardColumn::reveal(int row) {
    int top = 0;
    for (int i = 0; i < row; ++i) top += m_heights[i] + spacing;
    m_scroll.ensureVisible(0, mapTo(m_scroll.widget(), QPoint(0, top)).y(), 0, 0);
    m_scroll.verticalScrollBar()->setValue(mapTo(m_scroll.widget(), QPoint(0, top)).y());
    // Setting an unchanged scroll value emits no signal, so the layout is asked for directly
    // before the widget is looked up.
    relayout();
    return widgetAt(row);
}

void CardColumn::relayout() {
    // Stops re-entry, and also waits while the model's row count is ahead of the vectors, when
    // rowAt could be asked for a row that has gone.
    if (m_laying || static_cast<int>(m_heights.size()) != m_model.rowCount()) return;
    m_laying = true;
    const QWidget* viewport = m_scroll.viewport();
    // Until the column sits in the scroll area, the view is taken to start at its top.
    const int shownTop = viewport->isAncestorOf(this) ? mapFrom(viewport, QPoint(0, 0)).y() : 0;
    // With the column scrolled by 1000 and a viewport 600 high, rows touching 600 to 2000 are
    // built.
    const int viewTop = shownTop - margin;
    const int viewBottom = viewTop + viewport->height() + 2 * margin;
    int top = 0;
    for (int row = 0; row < static_cast<int>(m_heights.size()); ++row) {
        const bool near = top + m_heights[row] >= viewTop && top <= viewBottom;
        if (near) {
            QWidget* widget = m_widgets_by_row[row];
            if (!widget) {
                widget = m_create(m_model.rowAt(row), this);
                m_widgets_by_row[row] = widget;
                m_widgets.insert(widget, row);
                widget->installEventFilter(this);
            }
            // The real height replaces the estimate before top moves on, so later rows in this
            // same pass are placed by it.
            m_heights[row] = measure(widget);
            widget->setGeometry(0, top, width(), m_heights[row]);
            widget->show();
        } else if (m_widgets_by_row[row]) {
            drop(row);
        }
        top += m_heights[row] + spacing;
    }
    // Takes off the gap after the last row: heights 36, 96 and 96 leave top at 258 and a total of
    // 248. An empty column would give -10, hence the floor of 0.
    const int total = std::max(0, top - spacing);
    if (total != m_total) {
        m_total = total;
        // m_laying is still set, so a resize or scroll triggered by the new height does not start
        // a nested layout.
        setFixedHeight(total);
    }
    m_laying = false;
}

void CardColumn::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    relayout();
}

bool CardColumn::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Resize && watched == m_scroll.viewport()) relayout();
    // A row's own content changed (a badge came or went): measured again once control is back in
    // the event loop, and the column laid out again only when that row's height changed.
    if (event->type() == QEvent::LayoutRequest && m_widgets.contains(static_cast<QWidget*>(watched))) {
        m_changed << static_cast<QWidget*>(watched);
        // One queued call serves all the requests that arrive before it runs. A widget listed
        // twice does no harm, since the second measurement finds its height already stored.
        if (!m_settling) QMetaObject::invokeMethod(this, &CardColumn::settleChanged, Qt::QueuedConnection);
        m_settling = true;
    }
    return QWidget::eventFilter(watched, event);
}
