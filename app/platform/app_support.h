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

}  // namespace AppSupport
