#pragma once

#include <qcoro/qcorotask.h>

#include <QString>
#include <exception>
#include <utility>

#include "services/api_errors.h"
#include "services/app_log.h"
#include "services/cloud/cloud_errors.h"

namespace detail {

// Logs what a fire-and-forget task threw. A cloud request that found no connection is retried by
// its owner later, so it is the one failure that stays quiet.
inline void logDetachedFailure(const QString& what, std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const AuthRetryableFetchException&) {
    } catch (const AppException& e) {
        appLog(QStringLiteral("[%1] failed: %2").arg(what, e.displayText()));
    } catch (const std::exception& e) {
        appLog(QStringLiteral("[%1] failed: %2").arg(what, QString::fromUtf8(e.what())));
    } catch (...) {
        appLog(QStringLiteral("[%1] failed with an unknown error").arg(what));
    }
}

template <typename T>
QCoro::Task<void> watchDetached(QCoro::Task<T> task, QString what) {
    try {
        co_await std::move(task);
    } catch (...) {
        logDetachedFailure(what, std::current_exception());
    }
}

}  // namespace detail

// Runs `task` to completion without anyone awaiting it. QCoro keeps a dropped task's exception to
// itself, so a failure here would vanish; this logs it under `what` instead.
template <typename T>
void detach(QCoro::Task<T>&& task, const QString& what) {
    detail::watchDetached(std::move(task), what);
}
