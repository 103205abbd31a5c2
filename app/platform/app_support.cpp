#include "platform/app_support.h"

#include <QDir>
#include <QFileInfo>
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

bool makePrivateFolders(const QString& path) {
    const QString folder = QDir::cleanPath(QDir(path).absolutePath());
    if (QFileInfo(folder).isDir()) return true;
    const QString parent = QFileInfo(folder).path();
    if (parent != folder && !makePrivateFolders(parent)) return false;
    // Another process may make it at the same moment: what counts is that it is there.
    return QDir().mkdir(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner) || QFileInfo(folder).isDir();
}

}  // namespace AppSupport
