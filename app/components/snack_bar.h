#pragma once

#include <QTimer>
#include <chrono>

#include "components/plain_label.h"

// A short message at the bottom of a window that goes away by itself. One at a time per window:
// a new message replaces the one showing.
class SnackBar : public PlainLabel {
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds defaultDuration{4000};

    // Shows `text` over `host` (usually the window) for `duration`.
    static SnackBar* show(QWidget* host, const QString& text, std::chrono::milliseconds duration = defaultDuration);

private:
    SnackBar(QWidget* host, const QString& text, std::chrono::milliseconds duration);
    void place();
    bool eventFilter(QObject* watched, QEvent* event) override;
    QTimer m_timer;
};
