/*
 * Paints the mark in proportion to its fixed side: at 56 the corner radius is 14 and the symbol is
 * inset by 11.2, which leaves a box of 33.6 for paintIcon.
 */
#include "components/app_mark.h"

#include <QPainter>

#include "components/icons.h"
#include "theme/theme.h"

AppMark::AppMark(int size, QWidget* parent) : QWidget(parent), m_size(size) {
    setFixedSize(size, size);
    setAccessibleName(QStringLiteral("Quillory"));
}

void AppMark::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const Theme theme = themeOf(this);
    painter.setPen(Qt::NoPen);
    painter.setBrush(theme.color(Role::Accent));
    painter.drawRoundedRect(QRectF(rect()), m_size * 0.25, m_size * 0.25);
    const double inset = m_size * 0.2;
    paintIcon(painter, Icon::Radar, QRectF(rect()).adjusted(inset, inset, -inset, -inset), Qt::white);
}
