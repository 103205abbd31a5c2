/*
 * Paints a text pill in one theme role, looked up at each paint. The constructor also goes through
 * setText, which keeps the accessible name and the size hint in step with the text.
 */
#include "components/pill_badge.h"

#include <QPainter>

namespace {
constexpr int padX = 8;
constexpr int pillHeight = 22;
}  // namespace

PillBadge::PillBadge(const QString& text, Role colour, QWidget* parent) : QWidget(parent), m_colour(colour) {
    QFont small = font();
    small.setPixelSize(TextSize::small);
    small.setWeight(QFont::DemiBold);
    setFont(small);
    setText(text);
}

void PillBadge::setText(const QString& text) {
    // An empty text passed at construction returns here too, as m_text starts out empty.
    if (text == m_text) return;
    m_text = text;
    setAccessibleName(text);
    updateGeometry();
    update();
}

void PillBadge::setColourRole(Role colour) {
    if (colour == m_colour) return;
    m_colour = colour;
    update();
}

QSize PillBadge::sizeHint() const {
    return {fontMetrics().horizontalAdvance(m_text) + 2 * padX, pillHeight};
}

void PillBadge::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor colour = themeOf(this).color(m_colour);
    painter.setPen(Qt::NoPen);
    painter.setBrush(withOpacity(colour, 0.15));
    // A radius of half the height, 11, makes the ends full half circles as long as the widget
    // keeps its hinted height of 22.
    painter.drawRoundedRect(QRectF(rect()), pillHeight / 2.0, pillHeight / 2.0);
    painter.setPen(colour);
    painter.drawText(rect(), Qt::AlignCenter, m_text);
}
