#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>
#include <optional>

// Typed reads of decoded JSON for the models. "Absent" is a missing key or JSON null and gives the
// fallback; a present value of another JSON type throws FormatException, failing the conversion.
namespace JsonRead {

QString text(const QJsonObject& object, const QString& key, const QString& fallback = {});
std::optional<QString> optionalText(const QJsonObject& object, const QString& key);

// Integers only: 3.5 is not one (3.0 is read as 3 by the JSON reader, which keeps no notation).
qint64 integer(const QJsonObject& object, const QString& key, qint64 fallback);
std::optional<qint64> optionalInteger(const QJsonObject& object, const QString& key);

bool boolean(const QJsonObject& object, const QString& key, bool fallback);
std::optional<bool> optionalBoolean(const QJsonObject& object, const QString& key);

QJsonObject object(const QJsonObject& object, const QString& key);  // absent: empty object
QJsonArray array(const QJsonObject& object, const QString& key);    // absent: empty list
QStringList textList(const QJsonObject& object, const QString& key);

// An element of a list that must be an object.
QJsonObject asObject(const QJsonValue& value, const QString& what);
QString asText(const QJsonValue& value, const QString& what);

bool isInteger(const QJsonValue& value);

}  // namespace JsonRead
