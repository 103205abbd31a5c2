#pragma once

#include <QColor>
#include <QWidget>

#include "models/model_usage.h"

struct ScoutRunStats;

// A pill with a number in its colour and a label; hovering tells what the number counts.
class StatChip : public QWidget {
public:
    StatChip(const QString& label, const QString& value, const QColor& colour, const QString& tooltip,
             QWidget* parent = nullptr);
};

// The four counters of the last run (fetched, new, candidates, scored) and its scoring calls'
// estimated cost at `prices`.
class StatsBar : public QWidget {
public:
    StatsBar(const ScoutRunStats& stats, const PriceTable& prices, QWidget* parent = nullptr);
};
