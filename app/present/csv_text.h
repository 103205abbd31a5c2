#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

// Comma-separated text as spreadsheet apps and CSV readers expect it: RFC 4180 quoting, CRLF
// after every row, UTF-8 with a byte order mark so that spreadsheet apps pick the encoding.
namespace CsvText {

// The field as written: quoted (with inner quotes doubled) when it holds a comma, a quote, CR or LF.
QString field(const QString& value);
// Text that came from outside (mail, job postings, model answers, cloud rows): a spreadsheet would run a cell
// starting with "=", "+", "-", "@", TAB or CR as a formula, so such text gets a leading "'".
QString inert(const QString& value);
// The whole file: BOM, then each row's fields joined by commas and ended with CRLF.
QByteArray document(const QList<QStringList>& rows);

}  // namespace CsvText
