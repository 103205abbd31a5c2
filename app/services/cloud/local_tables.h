#pragma once

#include <QSqlDatabase>
#include <QVariant>

#include "services/cloud/local_schema.h"
#include "services/cloud/table_store.h"

class QSqlQuery;
struct SelectItem;

// The scout's tables in a SQLite file, for local mode (no cloud project configured). Same rows,
// same refusals (in PostgREST's status and code terms) as the cloud tables, for one local profile:
// a row written without `user_id` belongs to `userId`. Table and column names are checked against
// the schema; values always travel as bound parameters.
class LocalTables : public TableStore {
public:
    static constexpr auto localUserId = "local";
    static constexpr auto fileName = "scout.sqlite";

    // <application-support folder>/scout.sqlite
    static QString standardPath();

    explicit LocalTables(QString path = standardPath(), QString userId = QString::fromLatin1(localUserId));
    ~LocalTables() override;
    LocalTables(const LocalTables&) = delete;
    LocalTables& operator=(const LocalTables&) = delete;

    const QString& userId() const { return m_userId; }

    QCoro::Task<QJsonArray> select(TableSelect query) override;
    QCoro::Task<QJsonObject> selectSingle(TableSelect query) override;
    QCoro::Task<QJsonObject> insert(QString table, QJsonObject row) override;
    QCoro::Task<std::optional<QJsonObject>> upsert(QString table, QJsonObject row, QString onConflict,
                                                   bool returning = false) override;
    QCoro::Task<QJsonArray> update(QString table, QJsonObject values, QList<TableFilter> filters) override;
    QCoro::Task<void> remove(QString table, QList<TableFilter> filters) override;

private:
    QJsonArray selectRows(const TableSelect& query);
    QJsonObject write(const QString& table, QJsonObject row, const QStringList& conflictTarget);
    QJsonObject rowById(const LocalSchema::Table& table, qint64 id);
    QJsonObject project(const LocalSchema::Table& table, const QJsonObject& full, const QList<SelectItem>& items);
    QJsonValue embed(const LocalSchema::Table& table, const QJsonObject& full, const SelectItem& item);
    QSqlQuery run(const QString& sql, const QVariantList& values);
    void addMissingColumns();

    QString m_connection;
    QString m_userId;
};
