#pragma once

#include <QWidget>

// Five small dots for a match score: the first s (the score clamped to 1–5) in the score's colour,
// the rest in the border colour.
class MatchScoreDots : public QWidget {
    Q_OBJECT

public:
    explicit MatchScoreDots(qint64 score, QWidget* parent = nullptr);
    int score() const { return m_score; }
    QSize sizeHint() const override { return {5 * 10, 12}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int m_score;
};
