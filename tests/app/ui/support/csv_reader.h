#pragma once

#include <QJsonArray>
#include <QJsonDocument>
#include <QList>
#include <QProcess>
#include <QStringList>

// A CSV file as Python's csv module reads it (utf-8-sig: the byte order mark is taken off, and a
// file without one fails to match). Empty with `error` set when Python could not read it.
inline QList<QStringList> readCsvWithPython(const QString& path, QString* error = nullptr) {
    static const char* script =
        "import csv, json, sys\n"
        "raw = open(sys.argv[1], 'rb').read()\n"
        "assert raw.startswith(b'\\xef\\xbb\\xbf'), 'no byte order mark'\n"
        "with open(sys.argv[1], encoding='utf-8-sig', newline='') as f:\n"
        "    rows = list(csv.reader(f, strict=True))\n"
        "sys.stdout.write(json.dumps(rows))\n";
    QProcess python;
    python.start(QStringLiteral("python3"), {QStringLiteral("-c"), QString::fromLatin1(script), path});
    python.waitForFinished(60000);
    if (python.exitStatus() != QProcess::NormalExit || python.exitCode() != 0) {
        if (error) *error = QString::fromUtf8(python.readAllStandardError());
        return {};
    }
    QList<QStringList> rows;
    for (const QJsonValue& row : QJsonDocument::fromJson(python.readAllStandardOutput()).array()) {
        QStringList fields;
        for (const QJsonValue& field : row.toArray()) fields << field.toString();
        rows << fields;
    }
    return rows;
}
