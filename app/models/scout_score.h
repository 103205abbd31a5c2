#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <optional>

// One fit assessment of one job, as the scorer's `score_job` tool reports it and as the cloud table
// `scout_scores` stores it.
struct ScoutScore {
    std::optional<qint64> id;
    std::optional<qint64> jobId;
    std::optional<qint64> runId;
    QDateTime scoredAt = QDateTime::currentDateTimeUtc();
    std::optional<QString> model;
    qint64 score = 0;
    std::optional<qint64> fitA;
    std::optional<qint64> fitB;
    QString verdict;
    std::optional<QString> resumeVariant;
    QStringList reasons;
    QStringList redFlags;
    QStringList tailoringTips;
    std::optional<bool> compOk;

    // The tool's input object. Throws FormatException for a value of the wrong JSON type.
    static ScoutScore fromToolUse(const QJsonObject& input);
    static ScoutScore fromSupabase(const QJsonObject& row);
    // `id` only when set; absent values as null. QJsonObject keeps its keys sorted by name: column
    // order carries no meaning for the cloud database.
    QJsonObject toSupabase() const;
};
