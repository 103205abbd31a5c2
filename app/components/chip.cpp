/*
 * Paints a text chip whose colours follow the button's checked state; ToggleChip only makes itself
 * checkable and leaves all painting to the base class.
 */
#include "components/chip.h"

#include <QPainter>

namespace {
constexpr int padX = 12;
constexpr int chipHeight = 30;
}  // namespace

Chip::Chip(const QString& text, Role colour, QWidget* parent) : QAbstractButton(parent), m_colour(colour) {
    setText(text);
    setAccessibleName(text);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    QFont small = font();
    small.setPixelSize(13);
    setFont(small);
}

QSize Chip::sizeHint() const {
    // The text's width plus 12 pixels on each side: a text 40 wide asks for 64 by 30.
    return {fontMetrics().horizontalAdvance(text()) + 2 * padX, chipHeight};
}

void Chip::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const Theme theme = themeOf(this);
    const bool on = isCheckable() && isChecked();
    const QColor ink = on ? theme.color(Role::Accent) : theme.color(m_colour);
    painter.setPen(QPen(on ? ink : (hasFocus() ? theme.color(Role::Accent) : theme.color(Role::Border)), 1));
    painter.setBrush(on ? withOpacity(ink, 0.2) : theme.color(Role::SurfaceAlt));
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    painter.setPen(on ? ink : theme.color(Role::TextPrimary));
    painter.drawText(rect(), Qt::AlignCenter, text());
}

ToggleChip::ToggleChip(const QString& text, bool checked, QWidget* parent) : Chip(text, Role::TextSecondary, parent) {
    // This has to come before setChecked, which QAbstractButton ignores on a button that is not
    // checkable; the other way round the chip would start unchecked.
    setCheckable(true);
    setChecked(checked);
}
