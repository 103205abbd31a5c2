/*
 * Carries a CSV export from the save dialog to the finished file and reports the outcome in a
 * snack bar. Asking and writing are separate steps, so a caller can load its rows in between; the
 * path links the two, and an empty one means cancelled.
 */
#include "screens/csv_export.h"

#include <QFileInfo>

#include "components/snack_bar.h"
#include "platform/save_file.h"
#include "platform/seams.h"
#include "present/csv_text.h"

QString exportedText(int rows, const QString& path) {
    // The last two values go in with one call, so a "%1" inside a file name stays as it is.
    return QStringLiteral("Exported %1 %2 to %3")
        .arg(rows)
        .arg(rows == 1 ? QStringLiteral("row") : QStringLiteral("rows"), QFileInfo(path).fileName());
}

QString exportFailedText(const QString& reason) {
    return QStringLiteral("Could not export: ") + reason;
}

QString askExportPath(QWidget* host, FilePicker& files, const QString& suggestedName) {
    return files.saveFile(host, QStringLiteral("Export CSV"), suggestedName, QStringLiteral("CSV files (*.csv)"));
}

// False covers both a cancelled dialog and a failed write; only the failure has been shown to the
// user.
bool writeCsvExport(QWidget* host, FilePicker& files, const QString& suggestedName, const QList<QStringList>& rows) {
    const QString path = askExportPath(host, files, suggestedName);
    return !path.isEmpty() && writeCsvTo(host, path, rows);
}

bool writeCsvTo(QWidget* host, const QString& path, const QList<QStringList>& rows) {
    // The optional holds a value only on failure, namely the reason.
    if (const std::optional<QString> failure = saveAtomically(path, CsvText::document(rows))) {
        SnackBar::show(host->window(), exportFailedText(*failure));
        return false;
    }
    // The header row is not counted: the user counts the entries.
    SnackBar::show(host->window(), exportedText(static_cast<int>(rows.size()) - 1, path));
    return true;
}
