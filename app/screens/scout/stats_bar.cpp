/*
 * Draws a run's figures as a row of tinted pills. StatsBar turns each figure into text and passes
 * it with a colour and tooltip to a StatChip, which does its own styling. Neither has a way to
 * update its values, so new figures need a new bar.
 */
#include "screens/scout/stats_bar.h"

#include <QHBoxLayout>
#include <QLabel>

#include "components/plain_label.h"
#include "present/cost_text.h"
#include "services/scout/scorer.h"
#include "services/scout/scout_service.h"
#include "theme/theme.h"

StatChip::StatChip(const QString& label, const QString& value, const QColor& colour, const QString& tooltip,
                   QWidget* parent)
    : QWidget(parent) {
    // Spaces become underscores because the name is used as a style sheet id, which a space would
    // end: "Model cost" gives "statChip:Model_cost".
    setObjectName(QStringLiteral("statChip:") + QString(label).replace(QLatin1Char(' '), QLatin1Char('_')));
    setAttribute(Qt::WA_StyledBackground);
    setToolTip(tooltip);
    setAccessibleName(value + QLatin1Char(' ') + label);
    // The id selector keeps the border and fill off the two labels inside. A bare colon would
    // start a pseudo-state, so it is escaped in a copy of the name, giving
    // "#statChip\:Model_cost"; the name must therefore be set before this line.
    setStyleSheet(QStringLiteral("#%1 { background: %2; border: 1px solid %3; border-radius: 16px; }")
                      .arg(objectName().replace(QLatin1Char(':'), QStringLiteral("\\:")),
                           cssColor(withOpacity(colour, 0.1)), cssColor(withOpacity(colour, 0.3))));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(14, 6, 14, 6);
    row->setSpacing(6);
    auto* number = new PlainLabel(value, this);
    number->setObjectName(QStringLiteral("statValue"));
    number->setStyleSheet(QStringLiteral("color: %1; font-size: 14px; font-weight: 700;").arg(cssColor(colour)));
    auto* name = new PlainLabel(label, this);
    name->setProperty("secondary", true);
    name->setStyleSheet(QStringLiteral("font-size: 12px;"));
    row->addWidget(number);
    row->addWidget(name);
}

StatsBar::StatsBar(const ScoutRunStats& stats, const PriceTable& prices, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("statsBar"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(16);
    row->addWidget(new StatChip(QStringLiteral("Fetched"), QString::number(stats.rawCount), FixedColors::infoBlue,
                                QStringLiteral("Total job listings pulled from JSearch and Adzuna"), this));
    row->addWidget(new StatChip(QStringLiteral("New"), QString::number(stats.newCount), FixedColors::infoBlue,
                                QStringLiteral("Jobs not seen before (after removing duplicates)"), this));
    row->addWidget(new StatChip(QStringLiteral("Candidates"), QString::number(stats.candidateCount), FixedColors::amber,
                                QStringLiteral("Passed location, salary, and title filters"), this));
    row->addWidget(new StatChip(QStringLiteral("Scored"), QString::number(stats.scoredCount), FixedColors::successGreen,
                                QStringLiteral("Evaluated by AI for job fit"), this));
    // The pill's amount and its tooltip are worked out from the same usage and prices, so the two
    // agree.
    const ModelUsage usage = CostText::scoutUsage(stats, QString::fromLatin1(Scorer::model));
    row->addWidget(new StatChip(QStringLiteral("Model cost"), CostText::runCost(usage, prices), FixedColors::infoBlue,
                                CostText::runCostDetail(usage, prices), this));
    // Takes the spare width, which keeps the pills together on the left.
    row->addStretch(1);
}
