/*
 * Reads an embedded relation in either shape; a missing key, null, an empty list or a first item
 * that is no object gives none.
 */
#include "services/cloud/table_store.h"

namespace TableRows {

std::optional<QJsonObject> embeddedOne(const QJsonObject& row, const QString& relation) {
    const QJsonValue value = row.value(relation);
    if (value.isObject()) return value.toObject();
    if (value.isArray() && !value.toArray().isEmpty() && value.toArray().first().isObject())
        return value.toArray().first().toObject();
    return std::nullopt;
}

}  // namespace TableRows
