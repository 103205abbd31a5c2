/*
 * Clamps the score once, at construction, and takes the tooltip, the accessible name and the
 * number of coloured dots from that value.
 */
#include "components/match_score_dots.h"

#include <QPainter>

#include "present/results_text.h"
#include "theme/theme.h"

MatchScoreDots::MatchScoreDots(qint64 score, QWidget* parent)
    : QWidget(parent), m_score(ResultsText::clampScore(score)) {
    setFixedSize(sizeHint());
    setToolTip(QStringLiteral("Match score: %1/5").arg(m_score));
    setAccessibleName(toolTip());
}

void MatchScoreDots::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const Theme theme = themeOf(this);
    painter.setPen(Qt::NoPen);
    for (int i = 0; i < 5; ++i) {
        painter.setBrush(i < m_score ? theme.color(scoreRole(m_score)) : theme.color(Role::Border));
        // The centres run from 5 to 45 in steps of 10, which leaves 1.5 pixels free at both ends
        // of the 50-pixel width.
        painter.drawEllipse(QPointF(5 + i * 10, height() / 2.0), 3.5, 3.5);
    }
}
