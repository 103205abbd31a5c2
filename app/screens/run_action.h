#pragma once

#include <qcoro/qcorotask.h>
#include <QObject>
#include <QPointer>
#include <QString>
#include <exception>
#include <functional>

#include "services/api_errors.h"
#include "services/detach.h"

namespace action_detail {

inline QCoro::Task<void> guarded(QPointer<QObject> screen, QCoro::Task<void> action,
                                 std::function<void(const QString&)> onFailure, std::function<void()> onSuccess) {
    QString failure;
    bool failed = false;
    try {
        co_await std::move(action);
    } catch (const std::exception& error) {
        failure = displayTextOf(error);
        failed = true;
    }
    // The screen may have gone while the action ran (window closed, page switched): then nothing
    // of it may be touched.
    if (!screen) co_return;
    if (failed) {
        if (onFailure) onFailure(failure);
    } else if (onSuccess) {
        onSuccess();
    }
}

}  // namespace action_detail

// Every user action of a screen goes through here: the action runs to its end; afterwards, only
// while `screen` still exists, a failure's display text goes to `onFailure`, or else `onSuccess`
// runs. The callbacks may use the screen freely.
inline void runAction(QObject* screen, QCoro::Task<void>&& action, std::function<void(const QString&)> onFailure,
                      std::function<void()> onSuccess = {}) {
    detach(action_detail::guarded(QPointer<QObject>(screen), std::move(action), std::move(onFailure),
                                  std::move(onSuccess)),
           QStringLiteral("action"));
}
