#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

// Writes the whole file or nothing: the bytes go to a temporary file beside `path` that replaces
// it only once fully written, so a failed export never leaves half a file or spoils an old one.
// The reason when it failed.
std::optional<QString> saveAtomically(const QString& path, const QByteArray& bytes);
