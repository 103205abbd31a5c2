#pragma once

#include <QList>
#include <QString>
#include <QStringList>

class FilePicker;
class QWidget;

// The last step of every CSV export: the path from the save dialog, the rows written whole or not
// at all, and a snack bar over `host` that says which. Nothing happens when the user cancels.
// True when written.
bool writeCsvExport(QWidget* host, FilePicker& files, const QString& suggestedName, const QList<QStringList>& rows);
// The two halves, for rows that must be loaded after the user chose where they go.
QString askExportPath(QWidget* host, FilePicker& files, const QString& suggestedName);
bool writeCsvTo(QWidget* host, const QString& path, const QList<QStringList>& rows);

// The snack bar texts: "Exported 12 rows to jobs.csv", "Could not export: <reason>".
QString exportedText(int rows, const QString& path);
QString exportFailedText(const QString& reason);
