/*
 * Sorts a run's jobs into candidates, rejected ones and a count of duplicates. run first compares
 * each job with the keys seen so far, then asks rejectReason, which puts the job through four
 * tests for age, place, title and salary. Survivors get their framing from classifyTitle; rejected
 * jobs are logged and kept with their reason. Missing data counts in a job's favour: no date, no
 * place or no salary does not reject it.
 */
#include "services/scout/filter_pipeline.h"

#include <QRegularExpression>

#include "services/app_log.h"

namespace {

// A case-sensitive substring test, so both the text and the keywords must already be in lower
// case. The blank that ends some keywords stands in for a word boundary: "ai " does not match
// "maintenance".
bool containsAny(const QString& text, const QStringList& keywords) {
    for (const QString& keyword : keywords)
        if (text.contains(keyword)) return true;
    return false;
}

// Tells an absent value from an empty one in the log: the first prints null, the second nothing.
QString orNull(const std::optional<QString>& value) {
    return value ? *value : QStringLiteral("null");
}

}  // namespace

// The keyword lists read m_profile, not the parameter, which has been moved from by then; this
// works because m_profile is declared before them. The toolkit and its language must not be empty,
// since an empty keyword is contained in every title.
FilterPipeline::FilterPipeline(SearchProfile profile)
    : m_profile(std::move(profile)),
      m_framingAKeywords{
          QStringLiteral("support"),       QStringLiteral("desktop"),     QStringLiteral("helpdesk"),
          QStringLiteral("help desk"),     QStringLiteral("sysadmin"),    QStringLiteral("system admin"),
          QStringLiteral("systems admin"), QStringLiteral("av "),         QStringLiteral("audio visual"),
          QStringLiteral("endpoint"),      QStringLiteral("jamf"),        QStringLiteral("intune"),
          QStringLiteral("workspace"),     QStringLiteral("workplace"),   QStringLiteral("site reliability"),
          QStringLiteral("it specialist"), QStringLiteral("it engineer"), QStringLiteral("it technician"),
          QStringLiteral("it supervisor"), QStringLiteral("it lead"),     QStringLiteral("it manager"),
          QStringLiteral("it coordinator")},
      m_framingBKeywords{QStringLiteral("ai "),
                         QStringLiteral("artificial intelligence"),
                         QStringLiteral("machine learning"),
                         QStringLiteral("ml "),
                         m_profile.uiToolkit.toLower(),
                         m_profile.toolkitLanguage.toLower(),
                         QStringLiteral("product engineer"),
                         QStringLiteral("applied engineer"),
                         QStringLiteral("solutions engineer"),
                         QStringLiteral("prototype"),
                         QStringLiteral("founding engineer"),
                         QStringLiteral("developer advocate")} {}

FilterResult FilterPipeline::run(const QList<ScoutJob>& jobs, const QSet<QString>& existingKeys,
                                 const QDateTime& now) const {
    FilterResult result;
    QSet<QString> seen = existingKeys;
    for (const ScoutJob& job : jobs) {
        // Either match is enough: the same posting may come back under a changed title, or the
        // same job under another link.
        if (seen.contains(job.dedupeKey) || (job.sourceUrl && seen.contains(*job.sourceUrl))) {
            ++result.duplicates;
            continue;
        }
        // Recorded before the tests, so a second copy of a rejected job counts as a duplicate and
        // is not rejected and logged again. The first copy in fetch order is the one kept.
        seen.insert(job.dedupeKey);
        if (job.sourceUrl) seen.insert(*job.sourceUrl);

        ScoutJob copy = job;
        if (const std::optional<QString> reason = rejectReason(job, now)) {
            appLog(rejectLogLine(job, *reason));
            copy.status = QStringLiteral("rejected");
            copy.rejectReason = *reason;
            result.rejected.append(copy);
        } else {
            copy.status = QStringLiteral("candidate");
            copy.framing = classifyTitle(job.title);
            result.candidates.append(copy);
        }
    }
    return result;
}

// The order decides which reason is stored: a job that is both too old and badly paid is recorded
// as "too_old".
std::optional<QString> FilterPipeline::rejectReason(const ScoutJob& job, const QDateTime& now) const {
    if (isTooOld(job, now)) return QStringLiteral("too_old");
    if (!isLocationAcceptable(job)) return QStringLiteral("location");
    if (isTitleDenied(job.title)) return QStringLiteral("title_denied");
    if (isBelowSalaryFloor(job)) return QStringLiteral("below_salary_floor");
    return std::nullopt;
}

bool FilterPipeline::isTooOld(const ScoutJob& job, const QDateTime& now) const {
    if (!job.postedAt) return false;
    // Whole days, fractions dropped: 7 days and 23 hours still counts as 7.
    const qint64 days = job.postedAt->secsTo(now) / 86400;
    // A job is rejected from 8 full days on: 691200 seconds give 8, which is above 7. A date in
    // the future gives zero or fewer days and passes.
    return days > maxAgeDays;
}

bool FilterPipeline::isLocationAcceptable(const ScoutJob& job) const {
    if (job.isRemote) return true;
    const QString city = job.locationCity.value_or(QString()).toLower().trimmed();
    QString place = job.locationText.value_or(QString()).toLower();
    static const QRegularExpression onlySeparators(QStringLiteral("^[\\s,]*$"),
                                                   QRegularExpression::UseUnicodePropertiesOption);
    // A place of only commas and blanks, such as ", ", says nothing, so it is treated as empty and
    // can reach the unknown-place case below.
    if (onlySeparators.match(place).hasMatch()) place.clear();
    if (city.isEmpty() && place.isEmpty()) return true;
    // The city must equal a locality, whereas the longer place text need only contain one: "us,
    // new york, queens" passes with "queens".
    if (m_profile.allowedLocalities.contains(city)) return true;
    for (const QString& locality : m_profile.allowedLocalities)
        if (!locality.isEmpty() && place.contains(locality)) return true;
    return false;
}

bool FilterPipeline::isTitleDenied(const QString& title) const {
    for (const QRegularExpression& pattern : m_profile.titleDenyPatterns)
        if (pattern.match(title).hasMatch()) return true;
    return false;
}

bool FilterPipeline::isBelowSalaryFloor(const ScoutJob& job) const {
    if (!job.salaryMin && !job.salaryMax) return false;
    // The top of the range counts when it is known, so 70000 to 95000 passes a floor of 90000. An
    // hourly 40 becomes 40 × 2080 = 83200 and fails it; a figure equal to the floor passes.
    double figure = job.salaryMax ? *job.salaryMax : *job.salaryMin;
    if (job.salaryPeriod == QStringLiteral("hour")) figure *= hoursPerYear;
    return figure < m_profile.salaryFloor;
}

QString FilterPipeline::classifyTitle(const QString& title) const {
    const QString lower = title.toLower();
    const bool a = containsAny(lower, m_framingAKeywords);
    const bool b = containsAny(lower, m_framingBKeywords);
    // "AI Support Engineer" holds "support" and "ai ", so it gives "both". A title that matches
    // neither list falls through to "A".
    if (a && b) return QStringLiteral("both");
    if (b) return QStringLiteral("B");
    return QStringLiteral("A");
}

QString FilterPipeline::rejectLogLine(const ScoutJob& job, const QString& reason) {
    return QStringLiteral("Scout REJECT: \"%1\" — %2 @ %3 [city=%4, loc=%5, remote=%6]")
        .arg(reason, job.title, orNull(job.company), orNull(job.locationCity), orNull(job.locationText),
             job.isRemote ? QStringLiteral("true") : QStringLiteral("false"));
}
