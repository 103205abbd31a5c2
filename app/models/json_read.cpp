/*
 * Reads typed values out of decoded JSON and separates two cases: an absent value gives the
 * caller's fallback or an empty result, a present value of the wrong type throws. The optional
 * readers hold the checks, and the readers with a fallback are built on them. List elements go
 * through asText and asObject, which know no absence.
 */
#include "models/json_read.h"

#include "services/api_errors.h"

namespace JsonRead {

namespace {

// value() on an object gives Undefined for a missing key, so this covers both a missing key and an
// explicit null.
bool isAbsent(const QJsonValue& value) {
    return value.isUndefined() || value.isNull();
}

QString typeName(const QJsonValue& value) {
    switch (value.type()) {
        case QJsonValue::Bool:
            return QStringLiteral("bool");
        case QJsonValue::Double:
            // JSON has one number type; the split lets a message say that 3.5 was a double where
            // an int was expected.
            return isInteger(value) ? QStringLiteral("int") : QStringLiteral("double");
        case QJsonValue::String:
            return QStringLiteral("String");
        case QJsonValue::Array:
            return QStringLiteral("List");
        case QJsonValue::Object:
            return QStringLiteral("Map");
        default:
            return QStringLiteral("Null");
    }
}

// Being noreturn, it lets the callers carry on below as if the type were right. For uid 7 the
// message is "uid: expected String, got int".
[[noreturn]] void wrongType(const QJsonValue& value, const QString& what, const char* expected) {
    throw FormatException(
        QStringLiteral("%1: expected %2, got %3").arg(what, QLatin1String(expected), typeName(value)));
}

}  // namespace

bool isInteger(const QJsonValue& value) {
    // The parser keeps numbers written without fraction or exponent as 64-bit integers.
    return value.isDouble() && value.toVariant().typeId() == QMetaType::LongLong;
}

// Null and missing values throw here too, which makes this the reader for required texts.
QString asText(const QJsonValue& value, const QString& what) {
    if (!value.isString()) wrongType(value, what, "String");
    return value.toString();
}

QJsonObject asObject(const QJsonValue& value, const QString& what) {
    if (!value.isObject()) wrongType(value, what, "Map");
    return value.toObject();
}

QString text(const QJsonObject& object, const QString& key, const QString& fallback) {
    // Only absence brings the fallback: a present empty string is returned as it is.
    return optionalText(object, key).value_or(fallback);
}

std::optional<QString> optionalText(const QJsonObject& object, const QString& key) {
    const QJsonValue value = object.value(key);
    if (isAbsent(value)) return std::nullopt;
    return asText(value, key);
}

qint64 integer(const QJsonObject& object, const QString& key, qint64 fallback) {
    return optionalInteger(object, key).value_or(fallback);
}

std::optional<qint64> optionalInteger(const QJsonObject& object, const QString& key) {
    const QJsonValue value = object.value(key);
    if (isAbsent(value)) return std::nullopt;
    // Fractions are refused, not rounded: 3.5 throws.
    if (!isInteger(value)) wrongType(value, key, "int");
    return value.toInteger();
}

bool boolean(const QJsonObject& object, const QString& key, bool fallback) {
    return optionalBoolean(object, key).value_or(fallback);
}

std::optional<bool> optionalBoolean(const QJsonObject& object, const QString& key) {
    const QJsonValue value = object.value(key);
    if (isAbsent(value)) return std::nullopt;
    if (!value.isBool()) wrongType(value, key, "bool");
    return value.toBool();
}

QJsonObject object(const QJsonObject& object, const QString& key) {
    const QJsonValue value = object.value(key);
    if (isAbsent(value)) return {};
    return asObject(value, key);
}

QJsonArray array(const QJsonObject& object, const QString& key) {
    const QJsonValue value = object.value(key);
    if (isAbsent(value)) return {};
    if (!value.isArray()) wrongType(value, key, "List");
    return value.toArray();
}

QStringList textList(const QJsonObject& object, const QString& key) {
    QStringList texts;
    // The "[]" in the name tells a bad element from a bad list: ["a", 5] under "links" fails as
    // "links[]: expected String, got int".
    for (const QJsonValue& element : array(object, key)) texts.append(asText(element, key + QStringLiteral("[]")));
    return texts;
}

}  // namespace JsonRead
