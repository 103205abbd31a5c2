/*
 * Builds the failures' texts and keeps a UTF-8 copy of each message, since what() hands out a
 * pointer that must stay valid with the exception.
 */
#include "services/api_errors.h"

// m_what reads the member, because the parameter has been moved from by then.
AppException::AppException(QString message) : m_message(std::move(message)), m_what(m_message.toUtf8()) {}

QString AppException::displayText() const {
    return QStringLiteral("Exception: ") + m_message;
}

ServerUnavailableException::ServerUnavailableException(const QString& baseUrl)
    : AppException(QStringLiteral("Cannot reach the Quillory server at %1. Start it from Settings → Backend Server.")
                       .arg(baseUrl)) {}

QString displayTextOf(const std::exception& error) {
    if (const auto* appError = dynamic_cast<const AppException*>(&error)) return appError->displayText();
    return QString::fromUtf8(error.what());
}
