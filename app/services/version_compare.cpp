/*
 * Reduces version strings to three integers and compares them from first to last, so 1.10.0 beats
 * 1.9.3 although it sorts lower as text.
 */
#include "services/version_compare.h"

#include <QStringList>
#include <algorithm>

namespace VersionCompare {

std::array<qint64, 3> numbers(const QString& version) {
    const QString core = version.section(u'+', 0, 0).section(u'-', 0, 0);
    const QStringList pieces = core.split(u'.');
    std::array<qint64, 3> result{0, 0, 0};
    for (qsizetype i = 0; i < 3 && i < pieces.size(); ++i) {
        bool ok = false;
        const qint64 value = pieces[i].toLongLong(&ok, 10);
        // toLongLong accepts surrounding blanks and a sign; a version piece is digits only.
        const bool digitsOnly = !pieces[i].isEmpty() &&
                                std::all_of(pieces[i].cbegin(), pieces[i].cend(), [](QChar c) { return c.isDigit(); });
        // A piece too large for 64 bits clears ok and counts as 0 as well.
        result[i] = ok && digitsOnly ? value : 0;
    }
    return result;
}

bool isNewer(const QString& candidate, const QString& current) {
    // Strict comparison: 2.1.0-beta and 2.1.0 give equal triples, so neither is newer.
    return numbers(candidate) > numbers(current);
}

}  // namespace VersionCompare
