/*
 * Builds the exceptions for cloud refusals and picks their text and code out of JSON error bodies.
 * Error bodies name these fields differently, so the readers try several keys and return an empty
 * string when none fits.
 */
#include "services/cloud/cloud_errors.h"

AuthException::AuthException(QString message, int status, QString code)
    : AppException(std::move(message)), m_status(status), m_code(std::move(code)) {}

AuthRetryableFetchException::AuthRetryableFetchException(QString message, int status)
    : AppException(std::move(message)), m_status(status) {}

TableException::TableException(QString message, int status, QString code, QString details, QString hint)
    : AppException(std::move(message)),
      m_status(status),
      m_code(std::move(code)),
      m_details(std::move(details)),
      m_hint(std::move(hint)) {}

QString TableException::displayText() const {
    // Filling all four places in one call keeps a "%2" inside the message from being taken for a
    // placeholder.
    return QStringLiteral("PostgrestException(message: %1, code: %2, details: %3, hint: %4)")
        .arg(message(), m_code.isEmpty() ? QStringLiteral("null") : m_code,
             m_details.isEmpty() ? QStringLiteral("null") : m_details,
             m_hint.isEmpty() ? QStringLiteral("null") : m_hint);
}

namespace CloudErrors {

QString authMessage(const QJsonObject& body) {
    // Values that are empty or not strings are passed over: {"msg": "", "error": "denied"} gives
    // "denied".
    for (const char* key : {"msg", "message", "error_description", "error"}) {
        const QJsonValue value = body.value(QLatin1String(key));
        if (value.isString() && !value.toString().isEmpty()) return value.toString();
    }
    return {};
}

QString authCode(const QJsonObject& body) {
    const QJsonValue errorCode = body.value(QStringLiteral("error_code"));
    if (errorCode.isString()) return errorCode.toString();
    const QJsonValue code = body.value(QStringLiteral("code"));
    // A numeric code is ignored, so {"code": 400} gives an empty string.
    return code.isString() ? code.toString() : QString();
}

}  // namespace CloudErrors
