#pragma once

#include <QWidget>

class QPainter;

// The four-colour G of "Continue with Google", 18 × 18 by default.
class GoogleMark : public QWidget {
public:
    explicit GoogleMark(int size = 18, QWidget* parent = nullptr);
    QSize sizeHint() const override { return {m_size, m_size}; }

    // Four arcs on a circle of diameter 0.72·w, stroke 0.22·w, then a bar from the centre to the
    // right by 0.35·w; angles in radians clockwise from the x axis with y down.
    static void paint(QPainter& painter, const QRectF& box);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int m_size;
};
