#pragma once

#include <QJsonObject>
#include <QString>

#include "services/api_errors.h"

// A refusal of the sign-in service. The message is the service's own wording, shown unchanged;
// `code` is its machine-readable error code ("invalid_credentials", …) when it gave one.
class AuthException : public AppException {
public:
    AuthException(QString message, int status = 0, QString code = {});
    QString displayText() const override { return message(); }
    int status() const { return m_status; }
    const QString& code() const { return m_code; }

private:
    int m_status;
    QString m_code;
};

// A request to the cloud that found no connection (or a gateway that is briefly down) and will be
// tried again later. Background refreshes raise it while offline; the app drops it silently.
class AuthRetryableFetchException : public AppException {
public:
    AuthRetryableFetchException(QString message, int status = 0);
    QString displayText() const override { return QStringLiteral("AuthRetryableFetchException: ") + message(); }
    int status() const { return m_status; }

private:
    int m_status;
};

// A refusal of the cloud's table interface, in PostgREST's terms.
class TableException : public AppException {
public:
    TableException(QString message, int status, QString code = {}, QString details = {}, QString hint = {});
    QString displayText() const override;
    int status() const { return m_status; }
    const QString& code() const { return m_code; }
    const QString& details() const { return m_details; }
    const QString& hint() const { return m_hint; }

private:
    int m_status;
    QString m_code;
    QString m_details;
    QString m_hint;
};

namespace CloudErrors {

// The text to show for an auth error body: the first non-empty of msg, message,
// error_description and error.
QString authMessage(const QJsonObject& body);

// The service's error code: string `error_code`, else a string `code`, else empty.
QString authCode(const QJsonObject& body);

}  // namespace CloudErrors
