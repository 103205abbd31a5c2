#pragma once

#include <qcoro/qcorotask.h>
#include <qcoro/qcorotimer.h>
#include <QTimer>
#include <chrono>

// Waits on a precise timer. QCoro::sleepFor uses Qt's default coarse timer, which may fire up to
// 5 % early: a "500 ms" readiness step would come after 475 ms.
inline QCoro::Task<void> sleepPrecisely(std::chrono::milliseconds duration) {
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    timer.setSingleShot(true);
    timer.start(duration);
    co_await qCoro(timer).waitForTimeout();
}
