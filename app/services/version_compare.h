#pragma once

#include <QString>
#include <array>

// Release versions as the update check compares them: the build suffix ("+…") and then the
// pre-release suffix ("-…") are dropped, the first three dot-separated pieces read as decimal
// integers (missing or non-numeric: 0).
namespace VersionCompare {

std::array<qint64, 3> numbers(const QString& version);

// True when `candidate` is strictly newer than `current`.
bool isNewer(const QString& candidate, const QString& current);

}  // namespace VersionCompare
