/*
 * Builds CSV bytes from rows of text. document quotes its cells through field but does not call
 * inert, so callers must do that themselves beforehand; applied after quoting, inert would see the
 * opening quote instead of the cell's first character.
 */
#include "present/csv_text.h"

namespace CsvText {

QString field(const QString& value) {
    const bool quote = value.contains(QLatin1Char(',')) || value.contains(QLatin1Char('"')) ||
                       value.contains(QLatin1Char('\r')) || value.contains(QLatin1Char('\n'));
    if (!quote) return value;
    // For example, a "b", c is written as "a ""b"", c".
    QString doubled = value;
    doubled.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + doubled + QLatin1Char('"');
}

QString inert(const QString& value) {
    if (value.isEmpty()) return value;
    static const QString starts = QStringLiteral("=+-@\t\r");
    return starts.contains(value.front()) ? QLatin1Char('\'') + value : value;
}

QByteArray document(const QList<QStringList>& rows) {
    QByteArray out("\xEF\xBB\xBF");
    for (const QStringList& row : rows) {
        QStringList fields;
        fields.reserve(row.size());
        for (const QString& value : row) fields << field(value);
        out += fields.join(QLatin1Char(',')).toUtf8();
        out += "\r\n";
    }
    return out;
}

}  // namespace CsvText
