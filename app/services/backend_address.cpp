#include "services/backend_address.h"

#include <QtGlobal>

namespace BackendAddress {

int port() {
    bool ok = false;
    const int value = qEnvironmentVariableIntValue("QUILLORY_PORT", &ok);
    return ok && value > 0 && value <= 65535 ? value : defaultPort;
}

QUrl clientBaseUrl(int port) {
    return QUrl(QStringLiteral("http://localhost:%1").arg(port));
}

QUrl healthUrl(int port) {
    return QUrl(QStringLiteral("http://127.0.0.1:%1/status").arg(port));
}

}  // namespace BackendAddress
