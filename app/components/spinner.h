#pragma once

#include <QTimer>
#include <QWidget>

// A turning arc in brand green: work in progress. Turns only while visible.
class Spinner : public QWidget {
    Q_OBJECT

public:
    explicit Spinner(int diameter = 28, QWidget* parent = nullptr);
    QSize sizeHint() const override { return {m_diameter, m_diameter}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    int m_diameter;
    int m_angle = 0;
    QTimer m_timer;
};
