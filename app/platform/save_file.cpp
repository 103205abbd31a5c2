/*
 * Writes through QSaveFile and returns the error text of whichever step failed, or nothing on
 * success.
 */
#include "platform/save_file.h"

#include <QSaveFile>

std::optional<QString> saveAtomically(const QString& path, const QByteArray& bytes) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return file.errorString();
    if (file.write(bytes) != bytes.size()) {
        const QString reason = file.errorString();
        file.cancelWriting();
        return reason;
    }
    // Errors in flushing or replacing the file surface only here.
    if (!file.commit()) return file.errorString();
    return std::nullopt;
}
