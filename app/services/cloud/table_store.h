#pragma once

#include <qcoro/qcorotask.h>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <optional>

// One equality condition: `column` = `value` (text, number or boolean).
struct TableFilter {
    QString column;
    QJsonValue value;
};

struct TableOrder {
    QString column;
    bool descending = true;
    bool nullsLast = true;
};

// A read of one table. `columns` is PostgREST's select list: "*", "id", "*, scout_scores(*)"…
struct TableSelect {
    QString table;
    QString columns = QStringLiteral("*");
    QList<TableFilter> filters;
    std::optional<TableOrder> order;
    std::optional<int> limit;
};

// The tables of the signed-in user, as the sync and the scout use them. Rows are JSON objects;
// failures are TableException (status and code in PostgREST's terms) or the transport's own.
// Two implementations: the cloud project's REST interface, and a local SQLite file for local mode.
class TableStore {
public:
    virtual ~TableStore() = default;

    // Every matching row (up to `limit`), however few rows the service answers per request.
    virtual QCoro::Task<QJsonArray> select(TableSelect query) = 0;
    // Exactly one row, else TableException 406 PGRST116.
    virtual QCoro::Task<QJsonObject> selectSingle(TableSelect query) = 0;
    // Yields the stored row, with the columns the database filled in (`id`, defaults).
    virtual QCoro::Task<QJsonObject> insert(QString table, QJsonObject row) = 0;
    // Inserts, or updates the row whose `onConflict` columns ("user_id,uid") match. Yields the
    // stored row when `returning`, else none.
    virtual QCoro::Task<std::optional<QJsonObject>> upsert(QString table, QJsonObject row, QString onConflict,
                                                           bool returning = false) = 0;
    // Sets `values` on every row matching all filters; yields the changed rows.
    virtual QCoro::Task<QJsonArray> update(QString table, QJsonObject values, QList<TableFilter> filters) = 0;
    // Deletes every row matching all filters.
    virtual QCoro::Task<void> remove(QString table, QList<TableFilter> filters) = 0;
};

namespace TableRows {

// An embedded one-to-one relation: PostgREST 10+ gives an object (or null), older versions a list
// of at most one. Either way: the object, or none.
std::optional<QJsonObject> embeddedOne(const QJsonObject& row, const QString& relation);

}  // namespace TableRows
