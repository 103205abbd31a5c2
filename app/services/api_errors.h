#pragma once

#include <QByteArray>
#include <QString>
#include <exception>

// Failures of the app's services. Each carries one message text; `displayText()` is what a
// screen shows unchanged.
class AppException : public std::exception {
public:
    explicit AppException(QString message);
    const QString& message() const { return m_message; }
    // "Exception: " followed by the message.
    virtual QString displayText() const;
    const char* what() const noexcept override { return m_what.constData(); }

private:
    QString m_message;
    QByteArray m_what;
};

// The backend gave no answer at all to a call that must tell "down" from "refused".
class ServerUnavailableException : public AppException {
public:
    explicit ServerUnavailableException(const QString& baseUrl);
    // The bare message, without a prefix.
    QString displayText() const override { return message(); }
};

// What listens on the backend's port could not prove it holds this app's API token: nothing was
// sent to it but the challenge.
class UnprovenBackendException : public AppException {
public:
    using AppException::AppException;
    // The bare message, without a prefix.
    QString displayText() const override { return message(); }
};

// The HTTP exchange itself failed (refused connection, reset, host not found...).
class TransportException : public AppException {
public:
    using AppException::AppException;
    QString displayText() const override { return QStringLiteral("ClientException: ") + message(); }
};

// No answer within the call's time limit.
class TimeoutException : public AppException {
public:
    using AppException::AppException;
    QString displayText() const override { return QStringLiteral("TimeoutException: ") + message(); }
};

// An answer that is not JSON, or JSON of another shape or type than the reader expects.
class FormatException : public AppException {
public:
    using AppException::AppException;
    QString displayText() const override { return QStringLiteral("FormatException: ") + message(); }
};

// The display text of any failure caught as std::exception.
QString displayTextOf(const std::exception& error);
