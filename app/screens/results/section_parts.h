#pragma once

#include <QWidget>

#include "present/results_text.h"
#include "theme/theme.h"

// A section's header row: symbol and title in the section colour, and the number of its visible
// emails in a pill.
class SectionHeader : public QWidget {
    Q_OBJECT

public:
    SectionHeader(const QString& title, Role colour, int count, QWidget* parent = nullptr);
    void setCount(int count);

private:
    class PillBadge* m_count;
};

// How many of the listed jobs' descriptions the backend fetched: a thin bar and a line of text.
class JdFetchBar : public QWidget {
    Q_OBJECT

public:
    JdFetchBar(const ResultsText::JdCounts& counts, QWidget* parent = nullptr);
    void setCounts(const ResultsText::JdCounts& counts);
    const ResultsText::JdCounts& counts() const { return m_counts; }

private:
    ResultsText::JdCounts m_counts;
    class JdTrack* m_track;
    class QLabel* m_text;
    class QLabel* m_info;
};
