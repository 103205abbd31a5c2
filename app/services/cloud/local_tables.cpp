/*
 * Serves table reads and writes from a SQLite file and answers as PostgREST would, including its
 * error codes. Table and column names from a request are checked against LocalSchema before the
 * SQL runs, and values are converted by column kind and bound. Reads fetch whole rows and then cut
 * them down to the select list in memory, following embedded tables with further queries. Inserts,
 * upserts and updates take the ids from RETURNING and read those rows again. The public coroutines
 * await nothing, so the database work blocks the calling thread.
 */
#include "services/cloud/local_tables.h"

#include <QDir>
#include <QJsonDocument>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QUuid>

#include "platform/app_support.h"
#include "services/cloud/cloud_errors.h"

using LocalSchema::Kind;

// One entry of a select list.
struct SelectItem {
    // Empty for an embedded table, which is how project tells the two sorts of entry apart.
    QString column;    // "*" for every column
    QString relation;  // an embedded table
    // Used only with `relation`: what to take from each embedded row.
    QList<SelectItem> children;
};

namespace {

// Splits at the commas outside parentheses, so "id,scout_scores(score,verdict)" gives "id" and
// "scout_scores(score,verdict)". Empty text still gives one empty part, which parseSelect then
// refuses as an unknown column.
QStringList splitTopLevel(const QString& text) {
    QStringList parts;
    QString current;
    int depth = 0;
    for (const QChar c : text) {
        if (c == u'(') ++depth;
        if (c == u')') --depth;
        if (c == u',' && depth == 0) {
            parts.append(current.trimmed());
            current.clear();
        } else {
            current += c;
        }
    }
    if (depth != 0)
        throw TableException(QStringLiteral("\"failed to parse select parameter (%1)\"").arg(text), 400, "PGRST100");
    parts.append(current.trimmed());
    return parts;
}

const LocalSchema::Table& tableNamed(const QString& name) {
    const LocalSchema::Table* table = LocalSchema::find(name);
    if (!table)
        throw TableException(QStringLiteral("relation \"public.%1\" does not exist").arg(name), 404,
                             QStringLiteral("42P01"));
    return *table;
}

// Doubles as the check that a column exists: several callers ignore the result and rely on the
// exception.
Kind kindOf(const LocalSchema::Table& table, const QString& column) {
    const auto kind = table.kindOf(column);
    if (!kind)
        throw TableException(QStringLiteral("column %1.%2 does not exist").arg(table.name, column), 400,
                             QStringLiteral("42703"));
    return *kind;
}

// Calls itself for the text inside parentheses, so nested names are checked against the embedded
// table and not the outer one. Whether the two tables are linked by a key is left to embed.
QList<SelectItem> parseSelect(const LocalSchema::Table& table, const QString& text) {
    QList<SelectItem> items;
    for (const QString& part : splitTopLevel(text)) {
        const qsizetype open = part.indexOf(u'(');
        if (open < 0) {
            if (part != u'*') kindOf(table, part);
            items.append({part, {}, {}});
            continue;
        }
        // Drops a hint after the name: "scout_jobs!inner(title)" gives the relation scout_jobs,
        // and the hint has no effect on the query.
        const QString relation = part.left(open).section(u'!', 0, 0).trimmed();
        const LocalSchema::Table* related = LocalSchema::find(relation);
        if (!related || !part.endsWith(u')'))
            throw TableException(
                QStringLiteral("Could not find a relationship between '%1' and '%2' in the schema cache")
                    .arg(table.name, relation),
                400, QStringLiteral("PGRST200"));
        // The length leaves out both parentheses. For "scout_jobs(title)", `open` is 10 and the
        // size 17, so 5 characters are taken from position 11: "title".
        items.append({{}, relation, parseSelect(*related, part.mid(open + 1, part.size() - open - 2))});
    }
    return items;
}

// Brings a time to UTC with exactly three decimals, so 2024-05-01T12:00:00+02:00 becomes
// 2024-05-01T10:00:00.000+00:00. The fixed width is what lets SQLite sort and compare times as
// plain text. Text that is not a time is kept as it came.
QString normalisedTime(const QString& text) {
    QDateTime time = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!time.isValid()) time = QDateTime::fromString(text.left(23), Qt::ISODateWithMs);  // beyond milliseconds
    if (!time.isValid()) return text;
    return time.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) + QStringLiteral("+00:00");
}

// Used for stored values and filter values alike, so both sides of a comparison have the same
// form. Null and undefined become an invalid QVariant, which is bound as NULL. Numbers and
// booleans are also accepted as text, such as "12" or "true".
QVariant toSql(Kind kind, const QJsonValue& value) {
    if (value.isNull() || value.isUndefined()) return QVariant();
    switch (kind) {
        case Kind::Integer:
            return value.isString() ? QVariant(value.toString().toLongLong()) : QVariant(qint64(value.toDouble()));
        case Kind::Real:
            return value.isString() ? QVariant(value.toString().toDouble()) : QVariant(value.toDouble());
        case Kind::Boolean:
            return value.isString() ? QVariant(value.toString() == QStringLiteral("true") ? 1 : 0)
                                    : QVariant(value.toBool() ? 1 : 0);
        case Kind::Json:
            return QString::fromUtf8(QJsonDocument::fromVariant(value.toVariant()).toJson(QJsonDocument::Compact));
        case Kind::Timestamp:
            return normalisedTime(value.toString());
        case Kind::Text:
            break;
    }
    // Seventeen significant digits are enough to identify a double exactly, and a whole number
    // such as 42 still comes out as "42".
    if (value.isDouble()) return QString::number(value.toDouble(), 'g', 17);
    if (value.isBool()) return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    return value.toString();
}

// The null test comes before the kinds, so an unset `comp_ok` is read as null and not as false.
// Integers travel as doubles, which are exact up to 2^53.
QJsonValue fromSql(Kind kind, const QVariant& value) {
    if (value.isNull()) return QJsonValue::Null;
    switch (kind) {
        case Kind::Integer:
            return double(value.toLongLong());
        case Kind::Real:
            return value.toDouble();
        case Kind::Boolean:
            return value.toLongLong() != 0;
        case Kind::Json: {
            // QJsonDocument wants an array or object at the top, so the text is wrapped in
            // brackets and the first element taken. This also lets a bare number or string be
            // read.
            const QJsonDocument document = QJsonDocument::fromJson("[" + value.toString().toUtf8() + "]");
            return document.array().first();
        }
        case Kind::Text:
        case Kind::Timestamp:
            break;
    }
    return value.toString();
}

// Translates SQLite's extended result codes: 2067 and 1555 are a broken unique or primary key, 787
// a foreign key and 1299 a NOT NULL column. Other errors become a 500 with the driver's own text.
TableException refusalOf(const QSqlError& error) {
    const QString code = error.nativeErrorCode();
    const QString text = error.databaseText();
    if (code == QStringLiteral("2067") || code == QStringLiteral("1555"))
        return TableException(QStringLiteral("duplicate key value violates unique constraint"), 409,
                              QStringLiteral("23505"), text);
    if (code == QStringLiteral("787"))
        return TableException(QStringLiteral("insert or update violates foreign key constraint"), 409,
                              QStringLiteral("23503"), text);
    if (code == QStringLiteral("1299"))
        return TableException(QStringLiteral("null value violates not-null constraint"), 400, QStringLiteral("23502"),
                              text);
    return TableException(text.isEmpty() ? error.text() : text, 500, QStringLiteral("XX000"));
}

// Appends one value per filter, in the order of the placeholders, so values for earlier
// placeholders must already be in `values`. Without filters the clause is empty and the statement
// covers the whole table. A null filter value matches no row, because SQL's `=` is never true for
// NULL.
QString whereClause(const LocalSchema::Table& table, const QList<TableFilter>& filters, QVariantList& values) {
    QStringList conditions;
    for (const TableFilter& filter : filters) {
        const Kind kind = kindOf(table, filter.column);
        conditions.append(QStringLiteral("\"%1\" = ?").arg(filter.column));
        values.append(toSql(kind, filter.value));
    }
    return conditions.isEmpty() ? QString() : QStringLiteral(" WHERE ") + conditions.join(QStringLiteral(" AND "));
}

// Looks values up by name, so the column order in the file does not matter; a column added by
// ALTER TABLE stands last there. Nulls are kept as keys with a null value.
QJsonObject rowOf(const LocalSchema::Table& table, const QSqlQuery& query) {
    QJsonObject row;
    const QSqlRecord record = query.record();
    for (const LocalSchema::Column& column : table.columns)
        row.insert(column.name, fromSql(column.kind, record.value(column.name)));
    return row;
}

// Does not double a quote mark inside the name, so a name from a request must pass the schema
// check before the SQL is run.
QString quoted(const QString& name) {
    return u'"' + name + u'"';
}

}  // namespace

QString LocalTables::standardPath() {
    return QDir(AppSupport::folder()).filePath(QString::fromLatin1(fileName));
}

// The random part of the connection name lets several objects be open at once, since Qt keeps
// connections in one registry by name. Qt ties a connection to the thread that opened it, so the
// object must be used there.
LocalTables::LocalTables(QString path, QString userId)
    : m_connection(QStringLiteral("quillory-local-tables-") + QUuid::createUuid().toString(QUuid::WithoutBraces)),
      m_userId(std::move(userId)) {
    // SQLite creates a missing file but not its folder.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSqlDatabase database = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connection);
    database.setDatabaseName(path);
    // Waits up to 5000 ms for another connection's lock before giving up. Qt reads connection
    // options when opening, so this has to come before open().
    database.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
    try {
        if (!database.open()) throw refusalOf(database.lastError());
        // SQLite keeps this setting per connection. Without it, deleting a job would leave its
        // scores and feedback behind, and a wrong `job_id` would be accepted.
        run(QStringLiteral("PRAGMA foreign_keys = ON"), {});
        for (const QString& statement : LocalSchema::creationStatements()) run(statement, {});
        // Has to follow the creation statements, because ALTER TABLE needs the table. On a new
        // file it finds nothing to add.
        addMissingColumns();
    } catch (...) {
        // The destructor does not run when the constructor throws, so the connection is removed
        // here. The handle is emptied first because removeDatabase expects no handle still in use.
        database = QSqlDatabase();
        QSqlDatabase::removeDatabase(m_connection);
        throw;
    }
}

void LocalTables::addMissingColumns() {
    // Names and definitions come from the schema's own list, never from outside.
    for (const LocalSchema::AddedColumn& added : LocalSchema::addedColumns()) {
        QSqlQuery present =
            run(QStringLiteral("SELECT 1 FROM pragma_table_info(?) WHERE name = ?"), {added.table, added.column});
        if (present.next()) continue;
        run(QStringLiteral("ALTER TABLE %1 ADD COLUMN %2 %3")
                .arg(quoted(added.table), quoted(added.column), added.definition),
            {});
    }
}

LocalTables::~LocalTables() {
    {
        // The inner braces end this handle's life before removeDatabase is called. Passing false
        // keeps the lookup from opening a closed connection.
        QSqlDatabase database = QSqlDatabase::database(m_connection, false);
        database.close();
    }
    QSqlDatabase::removeDatabase(m_connection);
}

// Binds by position, so `values` needs one entry per `?`, in the same order. The query comes back
// executed but standing before its first row, so callers must call next() before reading.
QSqlQuery LocalTables::run(const QString& sql, const QVariantList& values) {
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    if (!query.prepare(sql)) throw refusalOf(query.lastError());
    for (const QVariant& value : values) query.addBindValue(value);
    if (!query.exec()) throw refusalOf(query.lastError());
    return query;
}

// Gives the row as stored, including defaults and converted values, which is why writes answer
// with it instead of the caller's input.
QJsonObject LocalTables::rowById(const LocalSchema::Table& table, qint64 id) {
    QSqlQuery query = run(QStringLiteral("SELECT * FROM %1 WHERE id = ?").arg(quoted(table.name)), {id});
    if (!query.next()) throw TableException(QStringLiteral("The stored row could not be read back"), 500);
    return rowOf(table, query);
}

QJsonArray LocalTables::selectRows(const TableSelect& request) {
    const LocalSchema::Table& table = tableNamed(request.table);
    // Parsed before the query, so a bad select list is refused without running any SQL.
    const QList<SelectItem> items = parseSelect(table, request.columns);
    QVariantList values;
    // Fetches every column even when few are asked for, because embed needs `id` and the foreign
    // keys. With a status filter, an order and a limit the text becomes SELECT * FROM "scout_jobs"
    // WHERE "status" = ? ORDER BY "first_seen_at" DESC NULLS LAST LIMIT ?.
    QString sql =
        QStringLiteral("SELECT * FROM %1").arg(quoted(table.name)) + whereClause(table, request.filters, values);
    if (request.order) {
        // Called only for its exception, since the name goes into the SQL text and cannot be
        // bound.
        kindOf(table, request.order->column);
        sql += QStringLiteral(" ORDER BY %1 %2 %3")
                   .arg(quoted(request.order->column), request.order->descending ? "DESC" : "ASC",
                        request.order->nullsLast ? "NULLS LAST" : "NULLS FIRST");
    }
    if (request.limit) {
        sql += QStringLiteral(" LIMIT ?");
        values.append(*request.limit);
    }
    QSqlQuery query = run(sql, values);
    // The outer result is read to its end before project starts, as embedding runs queries of its
    // own. Twenty jobs with their scores embedded take 21 queries.
    QList<QJsonObject> full;
    while (query.next()) full.append(rowOf(table, query));
    QJsonArray rows;
    for (const QJsonObject& row : full) rows.append(project(table, row, items));
    return rows;
}

// Later entries overwrite earlier ones with the same key. An embedded table appears under its own
// name.
QJsonObject LocalTables::project(const LocalSchema::Table& table, const QJsonObject& full,
                                 const QList<SelectItem>& items) {
    QJsonObject row;
    for (const SelectItem& item : items) {
        if (item.column == u'*') {
            for (auto it = full.begin(); it != full.end(); ++it) row.insert(it.key(), it.value());
        } else if (!item.column.isEmpty()) {
            row.insert(item.column, full.value(item.column));
        } else {
            row.insert(item.relation, embed(table, full, item));
        }
    }
    return row;
}

// One-to-one relations come back as one object or null, one-to-many as a list, as PostgREST 10+
// answers them.
QJsonValue LocalTables::embed(const LocalSchema::Table& table, const QJsonObject& full, const SelectItem& item) {
    const LocalSchema::Table& related = tableNamed(item.relation);
    // First direction: the embedded table points at this one, so its rows are found by this row's
    // id.
    for (const LocalSchema::ForeignKey& key : related.foreignKeys) {
        if (key.referencedTable != table.name) continue;
        QSqlQuery query = run(
            QStringLiteral("SELECT * FROM %1 WHERE %2 = ? ORDER BY id").arg(quoted(related.name), quoted(key.column)),
            {qint64(full.value(QStringLiteral("id")).toDouble())});
        QJsonArray children;
        while (query.next()) children.append(project(related, rowOf(related, query), item.children));
        // A key column that is unique by itself allows one child at most. From scout_jobs,
        // scout_scores therefore gives an object or null and scout_feedback a list; from
        // scout_runs, scout_scores gives a list because `run_id` is not unique.
        if (!related.isUnique({key.column})) return children;
        return children.isEmpty() ? QJsonValue(QJsonValue::Null) : children.first();
    }
    // Second direction: this row holds the key itself, as a score with `job_id` 7 embeds the job
    // with id 7. An unset key gives null without a query.
    for (const LocalSchema::ForeignKey& key : table.foreignKeys) {
        if (key.referencedTable != related.name) continue;
        const QJsonValue parentId = full.value(key.column);
        if (parentId.isNull()) return QJsonValue::Null;
        return project(related, rowById(related, qint64(parentId.toDouble())), item.children);
    }
    // Reached when both tables exist but no key joins them, such as scout_runs and scout_jobs.
    throw TableException(QStringLiteral("Could not find a relationship between '%1' and '%2' in the schema cache")
                             .arg(table.name, related.name),
                         400, QStringLiteral("PGRST200"));
}

// Shared by insert and upsert: with an empty conflict target it is a plain INSERT, and a duplicate
// key is refused with 409.
QJsonObject LocalTables::write(const QString& tableName, QJsonObject row, const QStringList& conflictTarget) {
    const LocalSchema::Table& table = tableNamed(tableName);
    // A `user_id` in the row is kept, even a null one, which the NOT NULL column then refuses.
    // Adding it here also means the column list is never empty.
    if (!row.contains(QStringLiteral("user_id"))) row.insert(QStringLiteral("user_id"), m_userId);
    QStringList columns;
    QStringList marks;
    QVariantList values;
    for (auto it = row.begin(); it != row.end(); ++it) {
        const auto kind = table.kindOf(it.key());
        if (!kind)
            throw TableException(
                QStringLiteral("Could not find the '%1' column of '%2' in the schema cache").arg(it.key(), table.name),
                400, QStringLiteral("PGRST204"));
        columns.append(quoted(it.key()));
        marks.append(QStringLiteral("?"));
        values.append(toSql(*kind, it.value()));
    }
    QString sql =
        QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)").arg(quoted(table.name), columns.join(u','), marks.join(u','));
    if (!conflictTarget.isEmpty()) {
        QStringList target;
        // The comma expression runs kindOf for its exception and then passes the column on to be
        // quoted.
        for (const QString& column : conflictTarget) target.append(quoted((kindOf(table, column), column)));
        if (!table.isUnique(conflictTarget))
            throw TableException(
                QStringLiteral("there is no unique or exclusion constraint matching the ON CONFLICT specification"),
                400, QStringLiteral("42P10"));
        // Only the columns sent are overwritten on a conflict. If the row has no `status`, a
        // stored job keeps its own, while a new job gets the default 'raw'.
        QStringList assignments;
        for (const QString& column : columns) assignments.append(column + QStringLiteral(" = excluded.") + column);
        sql += QStringLiteral(" ON CONFLICT (%1) DO UPDATE SET %2").arg(target.join(u','), assignments.join(u','));
    }
    // RETURNING gives the right id whether the row was inserted or updated; SQLite's last insert
    // id would not change on an update.
    QSqlQuery query = run(sql + QStringLiteral(" RETURNING id"), values);
    if (!query.next()) throw TableException(QStringLiteral("The row was not stored"), 500);
    const qint64 id = query.value(0).toLongLong();
    // Ends the write statement, and with it SQLite's automatic transaction, before the row is read
    // back.
    query.finish();
    return rowById(table, id);
}

QCoro::Task<QJsonArray> LocalTables::select(TableSelect query) {
    co_return selectRows(query);
}

QCoro::Task<QJsonObject> LocalTables::selectSingle(TableSelect query) {
    const QJsonArray rows = selectRows(query);
    // No row is refused just like several, so a caller for whom a missing row is normal must
    // handle the 406.
    if (rows.size() != 1)
        throw TableException(QStringLiteral("JSON object requested, multiple (or no) rows returned"), 406,
                             QStringLiteral("PGRST116"),
                             QStringLiteral("The result contains %1 rows").arg(rows.size()));
    co_return rows.first().toObject();
}

QCoro::Task<QJsonObject> LocalTables::insert(QString table, QJsonObject row) {
    co_return write(table, row, {});
}

QCoro::Task<std::optional<QJsonObject>> LocalTables::upsert(QString table, QJsonObject row, QString onConflict,
                                                            bool returning) {
    // "user_id, dedupe_key" gives two trimmed names. With no names left, the write is a plain
    // insert.
    QStringList target;
    for (const QString& column : onConflict.split(u',', Qt::SkipEmptyParts)) target.append(column.trimmed());
    const QJsonObject stored = write(table, row, target);
    // The row has been written and read back by now; the flag only decides whether the caller gets
    // it.
    if (!returning) co_return std::nullopt;
    co_return stored;
}

QCoro::Task<QJsonArray> LocalTables::update(QString tableName, QJsonObject values, QList<TableFilter> filters) {
    const LocalSchema::Table& table = tableNamed(tableName);
    QStringList assignments;
    QVariantList bound;
    for (auto it = values.begin(); it != values.end(); ++it) {
        assignments.append(quoted(it.key()) + QStringLiteral(" = ?"));
        bound.append(toSql(kindOf(table, it.key()), it.value()));
    }
    QJsonArray rows;
    // With nothing to set there is no valid UPDATE, so the answer is an empty list and the filters
    // are not looked at.
    if (assignments.isEmpty()) co_return rows;
    // whereClause adds its values after those of SET, matching the placeholders. Setting `status`
    // where `id` is 7 binds the status first and then 7.
    const QString sql = QStringLiteral("UPDATE %1 SET %2").arg(quoted(table.name), assignments.join(u',')) +
                        whereClause(table, filters, bound) + QStringLiteral(" RETURNING id");
    QSqlQuery query = run(sql, bound);
    QList<qint64> ids;
    while (query.next()) ids.append(query.value(0).toLongLong());
    // All ids are collected before the statement is closed and the rows are read again, so the
    // answer shows them after the complete update.
    query.finish();
    for (const qint64 id : ids) rows.append(rowById(table, id));
    co_return rows;
}

QCoro::Task<void> LocalTables::remove(QString tableName, QList<TableFilter> filters) {
    const LocalSchema::Table& table = tableNamed(tableName);
    QVariantList values;
    // run takes `values` by reference, so it sees what whereClause adds while the arguments are
    // evaluated. Deleting a job also deletes its scores and feedback; deleting a run clears
    // `run_id` in its scores.
    run(QStringLiteral("DELETE FROM %1").arg(quoted(table.name)) + whereClause(table, filters, values), values);
    co_return;
}
