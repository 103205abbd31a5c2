#pragma once

#include <QWidget>

// A match score 1–5 as "n/5" in the score's colour (4–5 green, 3 amber, 1–2 red).
class ScoreBadge : public QWidget {
public:
    explicit ScoreBadge(int score, QWidget* parent = nullptr);
    int score() const { return m_score; }
    QSize sizeHint() const override { return {44, 24}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int m_score;
};
