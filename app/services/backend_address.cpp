/*
 * Builds the loopback URLs of the local backend and reads the token file whose content goes into
 * the bearer authorization value.
 */
#include "services/backend_address.h"

#include <QDir>
#include <QFile>
#include <QtGlobal>

namespace BackendAddress {

int port() {
    bool ok = false;
    const int value = qEnvironmentVariableIntValue("QUILLORY_PORT", &ok);
    // Unset, non-numeric or out-of-range values, such as 70000, give the default port.
    return ok && value > 0 && value <= 65535 ? value : defaultPort;
}

QUrl clientBaseUrl(int port) {
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port));
}

QUrl signInRedirectUrl(int port) {
    return QUrl(QStringLiteral("http://127.0.0.1:%1/auth/callback").arg(port));
}

std::optional<QByteArray> readApiToken(const QString& dataFolder) {
    // QDir takes an empty path as the current directory, so a token file there would be read.
    if (dataFolder.isEmpty()) return std::nullopt;
    QFile file(QDir(dataFolder).filePath(QString::fromLatin1(apiTokenFileName)));
    // A token is 43 characters; anything much larger is not one.
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    // Trimming drops a trailing newline that would otherwise end up in the header value.
    const QByteArray token = file.read(1024).trimmed();
    if (token.isEmpty()) return std::nullopt;
    return token;
}

QByteArray authorizationValue(const QByteArray& token) {
    return QByteArrayLiteral("Bearer ") + token;
}

}  // namespace BackendAddress
