#pragma once

#include <QWidget>

// The app mark: a radar symbol on an accent-coloured rounded square.
class AppMark : public QWidget {
public:
    explicit AppMark(int size = 56, QWidget* parent = nullptr);
    QSize sizeHint() const override { return {m_size, m_size}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int m_size;
};
