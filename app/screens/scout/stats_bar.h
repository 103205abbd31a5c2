#pragma once

#include <QColor>
#include <QWidget>

struct ScoutRunStats;

// A pill with a number in its colour and a label; hovering tells what the number counts.
class StatChip : public QWidget {
public:
    StatChip(const QString& label, const QString& value, const QColor& colour, const QString& tooltip,
             QWidget* parent = nullptr);
};

// The four counters of the last run: fetched, new, candidates, scored.
class StatsBar : public QWidget {
public:
    explicit StatsBar(const ScoutRunStats& stats, QWidget* parent = nullptr);
};
