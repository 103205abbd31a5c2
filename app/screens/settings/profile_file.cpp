/*
 * Loads the profile from a JSON file, supplies a built-in example and saves a profile back.
 * Failures are handed back as text for display, except in example(), which returns an empty
 * object.
 */
#include "screens/settings/profile_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSaveFile>

namespace ProfileFile {

// There are three outcomes: a missing file gives exists = false and no problem, an unusable one
// gives exists = true with a problem, and a good one gives the profile.
Read read(const QString& path) {
    Read result;
    QFile file(path);
    result.exists = file.exists();
    if (!result.exists) return result;
    // The limit is 1,048,576 bytes, and a file of exactly that size is still read.
    if (file.size() > maxBytes) {
        result.problem = QStringLiteral("%1 is larger than 1 MB").arg(path);
        return result;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        result.problem = QStringLiteral("%1 cannot be read (%2)").arg(path, file.errorString());
        return result;
    }
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(file.read(maxBytes), &error);
    // Valid JSON is not enough: a top-level array is refused as well.
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        result.problem = QStringLiteral("%1 is not a JSON object (%2)").arg(path, error.errorString());
        return result;
    }
    result.profile = document.object();
    return result;
}

QJsonObject example() {
    QFile file(QStringLiteral(":/assets/scout_profile.example.json"));
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

std::optional<QString> write(const QString& path, const QJsonObject& profile) {
    const QString folder = QFileInfo(path).absolutePath();
    // mkpath() also succeeds when the folder is already there.
    if (!QDir().mkpath(folder)) return QStringLiteral("Could not create ") + folder;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return file.errorString();
    // Owner-only before a byte of the profile is in it.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    file.write(QJsonDocument(profile).toJson(QJsonDocument::Indented));
    // A failed write above is remembered by QSaveFile and makes commit() fail, which leaves the
    // old file in place.
    if (!file.commit()) return file.errorString();
    return std::nullopt;
}

}  // namespace ProfileFile
