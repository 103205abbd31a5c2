#pragma once

#include <QString>

namespace AppSupport {

// Names the application-support folder on every platform.
inline constexpr auto bundleIdentifier = "com.merrowfield.quillory";

// The app's per-user folder: ~/Library/Application Support/com.merrowfield.quillory on macOS,
// $XDG_DATA_HOME/com.merrowfield.quillory (default ~/.local/share/...) on Linux. Not created here.
QString folder();

// The same folder, created with any missing parents; empty text when it cannot be created.
QString ensureFolder();

// Creates `path` and every missing parent owner-only (0700), as the backend makes the folders that
// hold mail, resumes and keys; folders that exist keep their mode. False when it cannot.
bool makePrivateFolders(const QString& path);

}  // namespace AppSupport
