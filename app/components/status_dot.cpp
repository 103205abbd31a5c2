/*
 * Paints a filled circle in the last colour given to setState, which also carries the meaning into
 * the accessible name and tooltip.
 */
#include "components/status_dot.h"

#include <QPainter>

StatusDot::StatusDot(int diameter, QWidget* parent) : QWidget(parent), m_diameter(diameter) {
    setFixedSize(diameter, diameter);
}

void StatusDot::setState(const QColor& colour, const QString& meaning) {
    // Both must match: the same colour with a new meaning still updates the texts.
    if (m_colour == colour && accessibleName() == meaning) return;
    m_colour = colour;
    setAccessibleName(meaning);
    setToolTip(meaning);
    update();
}

void StatusDot::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(m_colour);
    painter.drawEllipse(QRectF(rect()));
}
