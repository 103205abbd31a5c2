#pragma once

#include <qcoro/qcorotask.h>
#include <QObject>
#include <QPointer>
#include <QString>
#include <exception>
#include <functional>
#include <optional>

#include "services/api_errors.h"
#include "services/detach.h"

namespace query_detail {

template <typename T>
QCoro::Task<void> guarded(QPointer<QObject> screen, QCoro::Task<T> request,
                          std::function<void(const QString&)> onFailure, std::function<void(T)> onAnswer) {
    std::optional<T> answer;
    QString failure;
    try {
        answer = co_await std::move(request);
    } catch (const std::exception& error) {
        failure = displayTextOf(error);
    }
    // The widget that asked may be gone (an editor removed, the page left): its answer is dropped.
    if (!screen) co_return;
    if (answer) {
        if (onAnswer) onAnswer(std::move(*answer));
    } else if (onFailure) {
        onFailure(failure);
    }
}

}  // namespace query_detail

// The one path of a user action that yields a value: like runAction, with the answer handed to
// `onAnswer`, and nothing at all done when `screen` went away meanwhile.
template <typename T>
void runQuery(QObject* screen, QCoro::Task<T>&& request, std::function<void(const QString&)> onFailure,
              std::function<void(T)> onAnswer) {
    detach(query_detail::guarded<T>(QPointer<QObject>(screen), std::move(request), std::move(onFailure),
                                    std::move(onAnswer)),
           QStringLiteral("query"));
}
