#pragma once

#include <QJsonObject>
#include <QString>

// One resume of the backend's resume list, with its status object.
struct ResumeEntry {
    QString label = QStringLiteral("Resume");
    QString path;
    bool active = false;
    QJsonObject status;

    // The last piece of the path after every "/" and "\" (Windows and POSIX paths alike).
    QString filename() const;
    // The resume can be used: its status is "ready" or "needs_parse".
    bool isReady() const;

    static ResumeEntry fromJson(const QJsonObject& json);
};
