/*
 * Lays items out from left to right and wraps to a new line when the next one doesn't fit. The
 * layout owns its items, and arrange does the work, moving them or just measuring the height.
 */
#include "screens/results/flow_layout.h"

#include <QWidget>

FlowLayout::FlowLayout(int horizontalSpacing, int verticalSpacing, QWidget* parent)
    : QLayout(parent), m_hSpace(horizontalSpacing), m_vSpace(verticalSpacing) {
    setContentsMargins(0, 0, 0, 0);
}

FlowLayout::~FlowLayout() {
    while (QLayoutItem* item = takeAt(0)) delete item;
}

void FlowLayout::addItem(QLayoutItem* item) {
    m_items.append(item);
}

// The null for a bad index also ends the destructor's loop.
QLayoutItem* FlowLayout::takeAt(int index) {
    return index >= 0 && index < m_items.size() ? m_items.takeAt(index) : nullptr;
}

void FlowLayout::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    arrange(rect, true);
}

QSize FlowLayout::minimumSize() const {
    QSize size;
    for (const QLayoutItem* item : m_items) size = size.expandedTo(item->minimumSize());
    return size;
}

int FlowLayout::arrange(const QRect& rect, bool place) const {
    int x = rect.x(), y = rect.y(), lineHeight = 0;
    for (QLayoutItem* item : m_items) {
        const QSize hint = item->sizeHint();
        const int width = std::min(hint.width(), std::max(1, rect.width()));
        // QRect::right() is x + width - 1, hence the + 1. At width 100 and spacing 8, items of 60
        // and 50 wrap: 68 + 50 exceeds 100.
        if (x + width > rect.right() + 1 && lineHeight > 0) {
            x = rect.x();
            y += lineHeight + m_vSpace;
            lineHeight = 0;
        }
        if (place) item->setGeometry(QRect(QPoint(x, y), QSize(width, hint.height())));
        x += width + m_hSpace;
        lineHeight = std::max(lineHeight, hint.height());
    }
    return y + lineHeight - rect.y();
}
