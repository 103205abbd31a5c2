#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>
#include <optional>

#include "models/email_item.h"
#include "models/model_usage.h"

// One entry of the scan history (newest first as the backend sends it).
struct ScanRun {
    qint64 id = 0;
    QString runAt;  // the backend's local timestamp text
    qint64 emailsScanned = 0;
    qint64 interviews = 0;
    qint64 jobListings = 0;
    qint64 rejections = 0;
    std::optional<ModelUsage> usage;  // none for runs stored before usage was recorded

    static ScanRun fromJson(const QJsonObject& json);
};

// The emails of one run in the groups the app shows. Irrelevant emails are read (a malformed one
// still fails the conversion) but never kept.
struct ScanResults {
    QList<EmailItem> interviews;
    QList<EmailItem> jobListings;
    QList<EmailItem> rejections;

    bool isEmpty() const { return interviews.isEmpty() && jobListings.isEmpty() && rejections.isEmpty(); }

    static ScanResults fromJson(const QJsonObject& json);
};
