#pragma once
// What the table-store suites share: the column of a set of rows, the failure a task ends with, and
// where a test user's sign-in returns to.
#include <QJsonArray>
#include <QJsonObject>
#include <QStringList>

#include "coro_test.h"
#include "services/cloud/cloud_errors.h"

inline const QString kSignInRedirect = QStringLiteral("http://localhost:8765/auth/callback");

inline QStringList valuesOf(const QJsonArray& rows, const QString& column) {
    QStringList values;
    for (const QJsonValue& row : rows) values.append(row.toObject().value(column).toVariant().toString());
    return values;
}

// The status and code of the failure a task ends with, "none" when it succeeds.
template <typename T>
QString refusalOf(QCoro::Task<T>&& task) {
    try {
        awaitTask(std::move(task));
    } catch (const TableException& error) {
        return QStringLiteral("%1 %2").arg(error.status()).arg(error.code());
    } catch (const std::exception& error) {
        return QStringLiteral("unexpected: ") + displayTextOf(error);
    }
    return QStringLiteral("none");
}
