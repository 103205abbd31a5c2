/*
 * Draws a badge from a score clamped at construction, so 0 shows as 1/5 and 9 as 5/5, and the
 * tooltip and accessible name agree with it.
 */
#include "components/score_badge.h"

#include <QPainter>

#include "theme/theme.h"

ScoreBadge::ScoreBadge(int score, QWidget* parent) : QWidget(parent), m_score(std::clamp(score, 1, 5)) {
    setFixedSize(sizeHint());
    setAccessibleName(QStringLiteral("Match score %1 of 5").arg(m_score));
    setToolTip(accessibleName());
}

void ScoreBadge::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor colour = themeOf(this).color(scoreRole(m_score));
    painter.setPen(QPen(colour, 1));
    painter.setBrush(withOpacity(colour, 0.15));
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
    QFont bold = font();
    bold.setPixelSize(TextSize::small);
    bold.setWeight(QFont::Bold);
    painter.setFont(bold);
    // The outline's pen is still set, so the text takes the score's colour at full strength.
    painter.drawText(rect(), Qt::AlignCenter, QStringLiteral("%1/5").arg(m_score));
}
