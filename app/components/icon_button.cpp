/*
 * Paints one symbol in a theme role, over a faint rounded backing while the button is hovered or
 * focused. The enter and leave events keep the hover flag that paintEvent reads, and each
 * schedules the repaint that shows it.
 */
#include "components/icon_button.h"

#include <QPainter>

IconButton::IconButton(Icon icon, const QString& tooltip, Role colour, int size, QWidget* parent)
    : QAbstractButton(parent), m_icon(icon), m_colour(colour), m_size(size) {
    setFixedSize(size, size);
    setToolTip(tooltip);
    setAccessibleName(tooltip);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
}

void IconButton::setColourRole(Role colour) {
    m_colour = colour;
    update();
}

void IconButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const Theme theme = themeOf(this);
    if (m_hovered || hasFocus()) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(withOpacity(theme.color(m_colour), 0.15));
        painter.drawRoundedRect(QRectF(rect()), 6, 6);
    }
    // A 32-pixel button loses 7.04 on each side, which leaves 17.92 for the symbol's box.
    const double inset = m_size * 0.22;
    paintIcon(painter, m_icon, QRectF(rect()).adjusted(inset, inset, -inset, -inset), theme.color(m_colour));
}

void IconButton::enterEvent(QEnterEvent*) {
    m_hovered = true;
    update();
}

void IconButton::leaveEvent(QEvent*) {
    m_hovered = false;
    update();
}
