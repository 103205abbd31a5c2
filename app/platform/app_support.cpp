#include "platform/app_support.h"

#include <QDir>
#include <QStandardPaths>

namespace AppSupport {

QString folder() {
    // GenericDataLocation is ~/Library/Application Support on macOS and $XDG_DATA_HOME on Linux;
    // AppDataLocation would add organisation and application names we do not want in the path.
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    return QDir(base).filePath(QString::fromLatin1(bundleIdentifier));
}

QString ensureFolder() {
    const QString path = folder();
    return QDir().mkpath(path) ? path : QString();
}

}  // namespace AppSupport
