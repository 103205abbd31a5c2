/*
 * Replaces a stroke by two fills: with width 2 and radius 8 the border shape grows by 1 to radius
 * 9 and the inner shape shrinks by 1 to radius 7.
 */
#include "components/framed_rect.h"

#include <QPainter>

void paintFramedRect(QPainter& painter, const QRectF& outline, double radius, double width, const QColor& border,
                     const QColor& fill) {
    const double half = width / 2;
    painter.setPen(Qt::NoPen);
    painter.setBrush(border);
    painter.drawRoundedRect(outline.adjusted(-half, -half, half, half), radius + half, radius + half);
    painter.setBrush(fill);
    painter.drawRoundedRect(outline.adjusted(half, half, -half, -half), radius - half, radius - half);
}
