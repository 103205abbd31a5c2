#pragma once

#include <QDateTime>
#include <QList>
#include <QSet>
#include <QString>
#include <optional>

#include "models/scout_job.h"
#include "models/search_profile.h"

struct FilterResult {
    QList<ScoutJob> candidates;  // status "candidate", framing from the title
    QList<ScoutJob> rejected;    // status "rejected" with the reason; framing of the query kept
    int duplicates = 0;
};

// Drops what the scout has already seen and what fails the search brief, in one pass over the
// jobs of a run. Pure computation: no network, no storage.
class FilterPipeline {
public:
    static constexpr qint64 maxAgeDays = 7;
    static constexpr double hoursPerYear = 2080;  // 40 hours × 52 weeks

    explicit FilterPipeline(SearchProfile profile);

    // `jobs` in fetch order; `existingKeys` the dedupe keys stored for the user; `now` the time the
    // age test measures from.
    FilterResult run(const QList<ScoutJob>& jobs, const QSet<QString>& existingKeys,
                     const QDateTime& now = QDateTime::currentDateTimeUtc()) const;

    // The first applicable of "too_old", "location", "title_denied", "below_salary_floor".
    std::optional<QString> rejectReason(const ScoutJob& job, const QDateTime& now) const;
    bool isTooOld(const ScoutJob& job, const QDateTime& now) const;
    bool isLocationAcceptable(const ScoutJob& job) const;
    bool isTitleDenied(const QString& title) const;
    bool isBelowSalaryFloor(const ScoutJob& job) const;
    // "A", "B" or "both"
    QString classifyTitle(const QString& title) const;

    // "Scout REJECT: "<reason>" — <title> @ <company> [city=…, loc=…, remote=…]"
    static QString rejectLogLine(const ScoutJob& job, const QString& reason);

private:
    SearchProfile m_profile;
    QStringList m_framingAKeywords;
    QStringList m_framingBKeywords;
};
