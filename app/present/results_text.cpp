/*
 * Derives the texts, counts, colours and links for scan results from plain values, keeping no
 * state of its own. Emails are filtered by their flags first, and the job counts are then taken
 * over whatever list is passed in. Card flags become a colour and a badge by fixed precedence, the
 * first match winning. Links named by a job are checked against the links of its email before one
 * is returned.
 */
#include "present/results_text.h"

#include <QLocale>

namespace ResultsText {

bool visible(const EmailItem& email, const QMap<QString, QString>& flags) {
    // An email without a flag yields a null string here, which differs from the hidden flag, so
    // unflagged mail is shown.
    return flags.value(email.uid) != notInterested;
}

QList<EmailItem> visibleEmails(const QList<EmailItem>& group, const QMap<QString, QString>& flags) {
    QList<EmailItem> shown;
    for (const EmailItem& email : group)
        if (visible(email, flags)) shown.append(email);
    return shown;
}

// Counts over the list as given: hidden emails are left out only when the caller has passed it
// through visibleEmails. Two emails with 3 and 2 jobs, 4 of them fetched, give total 5 and
// enriched 4.
JdCounts jdCounts(const QList<EmailItem>& visibleListings) {
    JdCounts counts;
    for (const EmailItem& email : visibleListings) {
        for (const JobItem& job : email.classification.jobs) {
            ++counts.total;
            if (job.jdFetched) ++counts.enriched;
        }
    }
    return counts;
}

namespace {
QString plural(const QString& word, qint64 n) {
    return n == 1 ? word : word + QLatin1Char('s');
}
}  // namespace

QString jdFetchText(const JdCounts& c) {
    const QString jobs = plural(QStringLiteral("job"), c.total);
    // The noun follows the total, not the fetched count: 1 of 5 reads "1 of 5 jobs". With no jobs
    // at all both counts are 0 and this branch is taken.
    if (c.enriched == c.total) return QStringLiteral("JD data fetched for all %1 %2").arg(c.total).arg(jobs);
    return QStringLiteral("JD data fetched for %1 of %2 %3").arg(c.enriched).arg(c.total).arg(jobs);
}

QString jdFetchTooltip(const JdCounts& c) {
    const int missing = c.total - c.enriched;
    if (missing <= 0) return {};
    return QStringLiteral("%1 %2 could not be fetched (login wall, expired token, or unsupported site)")
        .arg(missing)
        .arg(plural(QStringLiteral("link"), missing));
}

QString historyHeader(int runs) {
    return QStringLiteral("History  (%1 %2)").arg(runs).arg(plural(QStringLiteral("scan"), runs));
}

qint64 runCount(const ScanRun& run) {
    return run.interviews + run.jobListings + run.rejections;
}

QString latestSublabel(const QList<ScanRun>& runs) {
    // The first run is taken as the latest, so the list must come newest first. An empty list and
    // a run that found nothing read the same.
    const qint64 count = runs.isEmpty() ? 0 : runCount(runs.first());
    return count < 1 ? QStringLiteral("no results") : QStringLiteral("%1 found").arg(count);
}

QString chipDate(const ScanRun& run, const QDateTime& now) {
    // Both ISO forms are tried, with milliseconds first. The id is the fallback, so a chip still
    // has a text when neither form parses.
    QDateTime at = QDateTime::fromString(run.runAt, Qt::ISODateWithMs);
    if (!at.isValid()) at = QDateTime::fromString(run.runAt, Qt::ISODate);
    if (!at.isValid()) return QStringLiteral("Run #%1").arg(run.id);
    const QDateTime local = at.toLocalTime();
    // A fixed locale keeps month names and AM/PM in English whatever the system's language,
    // matching the English words around them.
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    const QString time = english.toString(local.time(), QStringLiteral("h:mm AP"));
    const QDate day = local.date();
    if (day == now.toLocalTime().date()) return QStringLiteral("Today\n") + time;
    if (day == now.toLocalTime().addSecs(-24 * 3600).date()) return QStringLiteral("Yesterday\n") + time;
    return english.toString(day, QStringLiteral("MMM d")) + QLatin1Char('\n') + time;
}

std::optional<Role> statusColour(const CardStatus& s) {
    if (s.applied || s.scheduled) return Role::Success;
    if (s.responded) return Role::BrandGreen;
    if (s.passed) return Role::Alert;
    return std::nullopt;
}

// Applied outranks the other flags, and passed outranks scheduled and responded. The count appears
// from two upwards: appliedCount 3 gives "3 Applied", while 0 or 1 gives plain "Applied".
std::optional<StatusBadge> statusBadge(const CardStatus& s) {
    if (s.applied) {
        const QString text =
            s.appliedCount >= 2 ? QStringLiteral("%1 Applied").arg(s.appliedCount) : QStringLiteral("Applied");
        return StatusBadge{text, Role::Success};
    }
    if (s.passed) return StatusBadge{QStringLiteral("Passed"), Role::Alert};
    if (s.scheduled) return StatusBadge{QStringLiteral("Scheduled ✓"), Role::Success};
    if (s.responded) return StatusBadge{QStringLiteral("Responded ✓"), Role::BrandGreen};
    return std::nullopt;
}

QString roleText(const Classification& c) {
    QStringList parts;
    // A value that is present but empty is skipped as well, so no " @ " is left without a text on
    // either side.
    if (c.role && !c.role->isEmpty()) parts << *c.role;
    if (c.company && !c.company->isEmpty()) parts << *c.company;
    return parts.join(QStringLiteral(" @ "));
}

QString jobPlace(const JobItem& job) {
    QStringList parts{job.company, job.location};
    if (job.remoteOk.value_or(false)) parts << QStringLiteral("Remote OK");
    return parts.join(QStringLiteral("  ·  "));
}

QString linkChipText(const QString& link) {
    constexpr int shown = 70;
    return link.size() > shown ? link.left(shown) + QStringLiteral("…") : link;
}

std::optional<QString> ownLink(const JobItem& job, const QStringList& emailLinks) {
    // The comparison is exact and case-sensitive, with no normalising: a link differing by one
    // trailing slash is not the email's own.
    if (!job.link || job.link->isEmpty() || !emailLinks.contains(*job.link)) return std::nullopt;
    return job.link;
}

std::optional<QString> tileApplyLink(const JobItem& job, const QStringList& emailLinks) {
    const std::optional<QString> own = ownLink(job, emailLinks);
    // The resolved address counts only once the job's link has passed ownLink; without that check
    // a stored address unrelated to the mail could be offered.
    if (own && job.resolvedLink && !job.resolvedLink->isEmpty()) return job.resolvedLink;
    return own;
}

int clampScore(qint64 score) {
    return static_cast<int>(std::clamp<qint64>(score, 1, 5));
}

// The score is clamped before the word is chosen, so word and number agree: 9 becomes "Strong
// 5/5" and 0 becomes "Weak  1/5".
QString scoreText(qint64 score) {
    const int s = clampScore(score);
    const QString word = s >= 4 ? QStringLiteral("Strong") : s == 3 ? QStringLiteral("Decent") : QStringLiteral("Weak");
    return QStringLiteral("%1  %2/5").arg(word).arg(s);
}

QString categoryBadge(const QString& category) {
    return QString(category).replace(QLatin1Char('_'), QLatin1Char(' '));
}

bool bodyTruncated(const QString& body) {
    return body.size() > 3989;
}

}  // namespace ResultsText

QString ResultsText::noMatchTitle(const QString& query) {
    return QStringLiteral("No emails match “%1”").arg(query.trimmed());
}
