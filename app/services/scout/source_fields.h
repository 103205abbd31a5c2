#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <optional>

// Typed reads of the job services' records that JsonRead does not cover.
namespace SourceFields {

// Any JSON number as a real; absent or null gives none; another type throws FormatException.
std::optional<double> optionalNumber(const QJsonObject& object, const QString& key);

// A text key read as ISO-8601: absent, null or a text that does not parse gives none; a value
// that is not a text throws FormatException.
std::optional<QDateTime> optionalTimestamp(const QJsonObject& object, const QString& key);

}  // namespace SourceFields
