/*
 * Reads optional fields from JSON records, keeping a missing value apart from one of the wrong
 * type, which throws.
 */
#include "services/scout/source_fields.h"

#include "models/json_read.h"
#include "services/api_errors.h"
#include "services/scout/scout_text.h"

namespace SourceFields {

std::optional<double> optionalNumber(const QJsonObject& object, const QString& key) {
    const QJsonValue value = object.value(key);
    // An absent key reads as undefined; both cases must leave before the type check, which would
    // throw for them.
    if (value.isUndefined() || value.isNull()) return std::nullopt;
    if (!value.isDouble())
        throw FormatException(QStringLiteral("%1: expected num, got %2").arg(key, ScoutText::textForm(value)));
    return value.toDouble();
}

std::optional<QDateTime> optionalTimestamp(const QJsonObject& object, const QString& key) {
    const std::optional<QString> text = JsonRead::optionalText(object, key);
    if (!text) return std::nullopt;
    return ScoutText::parseTimestamp(*text);
}

}  // namespace SourceFields
