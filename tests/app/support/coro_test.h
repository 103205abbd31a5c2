#pragma once

#include <qcoro/qcorotask.h>
#include <QEventLoop>
#include <QString>
#include <exception>
#include <optional>
#include <type_traits>
#include <typeinfo>

#include "services/api_errors.h"

namespace coro_test_detail {

template <typename T>
struct Outcome {
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> value;
    std::exception_ptr error;
    bool done = false;
};

template <typename T>
QCoro::Task<void> drive(QCoro::Task<T> task, Outcome<T>& outcome, QEventLoop& loop) {
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
            outcome.value = true;
        } else {
            outcome.value = co_await std::move(task);
        }
    } catch (...) {
        outcome.error = std::current_exception();
    }
    outcome.done = true;
    loop.quit();
}

}  // namespace coro_test_detail

// Runs a task to its end on a nested event loop and returns its value or rethrows its failure.
// (QCoro::waitFor of this QCoro version never returns when the task throws.)
template <typename T>
T awaitTask(QCoro::Task<T>&& task) {
    QEventLoop loop;
    coro_test_detail::Outcome<T> outcome;
    QCoro::Task<void> driver = coro_test_detail::drive(std::move(task), outcome, loop);
    if (!outcome.done) loop.exec();
    if (outcome.error) std::rethrow_exception(outcome.error);
    if constexpr (!std::is_void_v<T>) return std::move(*outcome.value);
}

// The display text of the failure the task ends with, when it is of the expected type;
// otherwise a text that says what happened instead (so QCOMPARE shows it).
template <typename Expected, typename T>
QString failureOf(QCoro::Task<T>&& task) {
    try {
        awaitTask(std::move(task));
    } catch (const Expected& error) {
        return displayTextOf(error);
    } catch (const std::exception& error) {
        return QStringLiteral("unexpected %1: %2").arg(QString::fromLatin1(typeid(error).name()), displayTextOf(error));
    }
    return QStringLiteral("no failure");
}
