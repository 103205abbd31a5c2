#pragma once

#include <QColor>
#include <QWidget>

// A small round dot in one status colour; its accessible name says what the colour means.
class StatusDot : public QWidget {
public:
    explicit StatusDot(int diameter = 8, QWidget* parent = nullptr);
    void setState(const QColor& colour, const QString& meaning);
    const QColor& colour() const { return m_colour; }
    QSize sizeHint() const override { return {m_diameter, m_diameter}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int m_diameter;
    QColor m_colour;
};
