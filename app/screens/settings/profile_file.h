#pragma once

#include <QJsonObject>
#include <QString>
#include <optional>

// Reading and writing the scout's candidate setting file.
namespace ProfileFile {

// A hand-written profile is small; anything larger is not one.
inline constexpr qint64 maxBytes = 1 << 20;

struct Read {
    bool exists = false;
    std::optional<QJsonObject> profile;  // none when it exists but cannot be used
    QString problem;                     // why not
};
Read read(const QString& path);

// The example profile shipped with the app.
QJsonObject example();

// Writes `profile` whole or not at all (a temporary file renamed over the old one), readable and
// writable by the owner only. Returns the failure's text, or none.
std::optional<QString> write(const QString& path, const QJsonObject& profile);

}  // namespace ProfileFile
