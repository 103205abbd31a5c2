#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <optional>

#include "models/scout_score.h"

// One job posting as the scout knows it: made by a source with status "raw", copied with a new
// status by the filter, stored in and read back from the cloud table `scout_jobs`.
struct ScoutJob {
    std::optional<qint64> id;
    QString dedupeKey;
    QString source;
    std::optional<QString> sourceId;
    std::optional<QString> sourceUrl;
    std::optional<QString> applyUrl;
    QString title;
    std::optional<QString> company;
    std::optional<QString> employerType;
    std::optional<QString> locationText;
    std::optional<QString> locationCity;
    bool isRemote = false;
    std::optional<QString> employmentType;
    std::optional<double> salaryMin;
    std::optional<double> salaryMax;
    std::optional<QString> salaryPeriod;
    std::optional<QDateTime> postedAt;
    QDateTime firstSeenAt = QDateTime::currentDateTimeUtc();
    std::optional<QString> description;
    std::optional<QJsonObject> raw;
    std::optional<QString> framing;
    QString status = QStringLiteral("raw");
    std::optional<QString> rejectReason;
    std::optional<QDateTime> digestedAt;
    std::optional<ScoutScore> score;  // from the related `scout_scores` row, never written with the job

    // The row without the score; `id` only when the record has one, absent values as null,
    // date-times in UTC with a trailing "Z". (QJsonObject sorts keys by name; PostgREST reads
    // columns by name.)
    QJsonObject toSupabase() const;
    // Throws FormatException for a column of the wrong JSON type or a date-time that does not parse.
    static ScoutJob fromSupabase(const QJsonObject& row);
};
