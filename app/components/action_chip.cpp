/*
 * Paints a clickable chip whose fill, outline and text all come from one theme role, looked up at
 * each paint. The setters ignore an equal value and otherwise schedule a repaint. label() feeds
 * both the size hint and the painted text, so the measured and the drawn string cannot differ.
 */
#include "components/action_chip.h"

#include <QPainter>

namespace {
constexpr int padX = 10;
constexpr int chipHeight = 28;
}  // namespace

ActionChip::ActionChip(const QString& text, Role colour, bool active, double idleOutline, QWidget* parent)
    : QAbstractButton(parent), m_colour(colour), m_active(active), m_idleOutline(idleOutline) {
    setText(text);
    setAccessibleName(text);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    QFont small = font();
    small.setPixelSize(TextSize::small);
    small.setWeight(QFont::DemiBold);
    setFont(small);
}

void ActionChip::setGlyph(const QString& glyph) {
    if (glyph == m_glyph) return;
    m_glyph = glyph;
    // The glyph counts towards the width, so the layout has to ask for the size hint again; the
    // other setters change colours only.
    updateGeometry();
    update();
}

void ActionChip::setActive(bool active) {
    if (active == m_active) return;
    m_active = active;
    update();
}

void ActionChip::setColourRole(Role colour) {
    if (colour == m_colour) return;
    m_colour = colour;
    update();
}

QString ActionChip::label() const {
    return m_glyph.isEmpty() ? text() : m_glyph + QStringLiteral("  ") + text();
}

QSize ActionChip::sizeHint() const {
    return {fontMetrics().horizontalAdvance(label()) + 2 * padX, chipHeight};
}

void ActionChip::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor colour = themeOf(this).color(m_colour);
    const double outline = m_active ? 0.5 : m_idleOutline;
    // Focus shows as the outline at full strength, in place of the active or idle opacity.
    painter.setPen(QPen(hasFocus() ? colour : withOpacity(colour, outline), 1));
    painter.setBrush(m_active ? withOpacity(colour, 0.18) : QColor(Qt::transparent));
    // Half a pixel in on each side keeps the 1-pixel pen, which is centred on the path, inside the
    // widget and on whole pixels.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    painter.setPen(colour);
    painter.drawText(rect(), Qt::AlignCenter, label());
}
