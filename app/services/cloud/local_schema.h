#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

// The scout's four tables as the local SQLite store keeps them, mirroring the cloud migrations'
// columns. The kinds say how a column travels between JSON and SQLite.
namespace LocalSchema {

enum class Kind { Integer, Real, Text, Boolean, Json, Timestamp };

struct Column {
    QString name;
    Kind kind;
};

struct ForeignKey {
    QString column;
    QString referencedTable;  // always by its `id`
};

struct Table {
    QString name;
    QList<Column> columns;
    QList<QStringList> uniqueKeys;  // besides `id`
    QList<ForeignKey> foreignKeys;

    std::optional<Kind> kindOf(const QString& column) const;
    bool isUnique(const QStringList& columns) const;
};

const QList<Table>& tables();
const Table* find(const QString& name);

// CREATE TABLE / CREATE INDEX statements, each safe to run on an existing file.
QStringList creationStatements();

// Columns added after a table was first created: a file made before them gains them, with the
// definition's default in its old rows. creationStatements already has them for new files.
struct AddedColumn {
    QString table;
    QString column;
    QString definition;
};
QList<AddedColumn> addedColumns();

}  // namespace LocalSchema
