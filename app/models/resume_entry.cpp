/*
 * Reads one resume record and answers two questions about it, its file name and whether it can be
 * used.
 */
#include "models/resume_entry.h"

#include <QRegularExpression>

#include "models/json_read.h"

using namespace JsonRead;

QString ResumeEntry::filename() const {
    static const QRegularExpression separators(QStringLiteral("[/\\\\]"));
    // split() returns at least one piece, so last() has an element; a path ending in a separator
    // gives an empty name.
    return path.split(separators).last();
}

bool ResumeEntry::isReady() const {
    const QJsonValue value = status.value(QStringLiteral("status"));
    // A missing status compares unequal to both, so it counts as not ready.
    return value == QJsonValue(QStringLiteral("ready")) || value == QJsonValue(QStringLiteral("needs_parse"));
}

ResumeEntry ResumeEntry::fromJson(const QJsonObject& json) {
    ResumeEntry entry;
    entry.label = text(json, QStringLiteral("label"), entry.label);
    entry.path = text(json, QStringLiteral("path"));
    entry.active = boolean(json, QStringLiteral("active"), entry.active);
    entry.status = object(json, QStringLiteral("status"));
    return entry;
}
