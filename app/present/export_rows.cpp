/*
 * Lays out scan results and scout jobs as table rows, headings first, ready for CsvText::document.
 * Both builders make the cells of a data row inert but leave quoting and encoding to that
 * function. Columns are matched by position alone, so a heading and its value must be added, moved
 * or removed together in each place that builds such a row. Missing values become empty cells,
 * which keeps the later columns aligned.
 */
#include "present/export_rows.h"

#include "present/csv_text.h"
#include "present/results_text.h"
#include "services/app_state.h"
#include "services/scout/scout_text.h"

namespace ExportRows {

namespace {

// An absent value gives an empty cell, so it cannot be mistaken for a real 0.
QString number(std::optional<qint64> value) {
    return value ? QString::number(*value) : QString();
}

QString number(std::optional<double> value) {
    // Rounds to a whole number, so 84.6 is written as 85.
    return value ? QString::number(*value, 'f', 0) : QString();
}

QString text(const std::optional<QString>& value) {
    return value.value_or(QString());
}

// Nearly every cell came from outside: mail, the model, job services, and run times, categories, flags,
// corrections and feedback that a cloud row may carry. So every cell of a row is made inert, not a chosen few.
QStringList inert(QStringList row) {
    for (QString& cell : row) cell = CsvText::inert(cell);
    return row;
}

QString salaryNote(const Classification& c) {
    // The floor check has a meaning only when a salary was mentioned; otherwise the cell stays
    // empty.
    if (!c.salaryMentioned) return {};
    return c.salaryOk ? QStringLiteral("mentioned") : QStringLiteral("below floor");
}

// The columns every row of an email shares, up to and including its correction.
QStringList emailColumns(const RunEmails& run, const EmailItem& email, const QMap<QString, QString>& flags,
                         const QMap<QString, QString>& corrections) {
    // Returns ten cells, which must match the first ten headings in results. A run id of zero or
    // less is written as an empty cell.
    return {run.run.id > 0 ? QString::number(run.run.id) : QString(),
            run.run.runAt,
            email.classification.category,
            email.date,
            email.sender,
            email.subject,
            email.classification.summary,
            QString::number(email.classification.priority),
            flags.value(email.uid),
            corrections.value(email.uid)};
}

}  // namespace

QList<QStringList> results(const QList<RunEmails>& runs, const QMap<QString, QString>& flags,
                           const QMap<QString, QString>& corrections) {
    QList<QStringList> rows{{QStringLiteral("Scan"), QStringLiteral("Scanned at"), QStringLiteral("Category"),
                             QStringLiteral("Date"), QStringLiteral("Sender"), QStringLiteral("Subject"),
                             QStringLiteral("Summary"), QStringLiteral("Priority"), QStringLiteral("Flag"),
                             QStringLiteral("Correction"), QStringLiteral("Job title"), QStringLiteral("Company"),
                             QStringLiteral("Location"), QStringLiteral("Match score"), QStringLiteral("Salary"),
                             QStringLiteral("Job flag"), QStringLiteral("Link")}};
    for (const RunEmails& run : runs) {
        // Pointers let one loop cover the three lists without copying them, and their order here
        // sets the order of rows within a scan.
        for (const QList<EmailItem>* group :
             {&run.results.interviews, &run.results.jobListings, &run.results.rejections})
            for (const EmailItem& email : *group) {
                const QStringList shared = emailColumns(run, email, flags, corrections);
                const Classification& c = email.classification;
                // An email without listed jobs still gets one row, filled from its own role and
                // company. Location, score and job flag stay empty, and all of its links share the
                // last cell, separated by spaces.
                if (c.jobs.isEmpty()) {
                    rows << inert(shared + QStringList{text(c.role), text(c.company), QString(), QString(),
                                                       salaryNote(c), QString(), email.links.join(' ')});
                    continue;
                }
                // One row per job, with the email's columns repeated: an email with three jobs
                // takes three rows, so counting rows does not count emails.
                for (int i = 0; i < c.jobs.size(); ++i) {
                    const JobItem& job = c.jobs[i];
                    rows << inert(shared + QStringList{job.title, job.company, job.location, number(job.matchScore),
                                                       text(job.salary),
                                                       flags.value(AppState::jobFlagKey(email.uid, i)),
                                                       text(ResultsText::tileApplyLink(job, email.links))});
                }
            }
    }
    return rows;
}

QList<QStringList> scoutJobs(const QList<ScoutJob>& jobs, const QHash<qint64, QString>& feedback,
                             const QSet<qint64>& feedbackIds) {
    QList<QStringList> rows{
        {QStringLiteral("Title"), QStringLiteral("Company"), QStringLiteral("Location"), QStringLiteral("Remote"),
         QStringLiteral("Source"), QStringLiteral("Posted"), QStringLiteral("Salary min"), QStringLiteral("Salary max"),
         QStringLiteral("Salary period"), QStringLiteral("Score"), QStringLiteral("Verdict"), QStringLiteral("Reasons"),
         QStringLiteral("Red flags"), QStringLiteral("Feedback"), QStringLiteral("Link")}};
    for (const ScoutJob& job : jobs) {
        QString given;
        // The feedback text wins when it is known. An id found only in feedbackIds shows that
        // feedback exists without its content, hence "given". A job with no id cannot be looked up
        // and leaves the cell empty.
        if (job.id && feedback.contains(*job.id))
            given = feedback.value(*job.id);
        else if (job.id && feedbackIds.contains(*job.id))
            given = QStringLiteral("given");
        // The source page is used only when applyUrl is absent.
        const std::optional<QString> link = job.applyUrl ? job.applyUrl : job.sourceUrl;
        rows << inert({ScoutText::shownTitle(job.title), text(job.company), text(job.locationText),
                       job.isRemote ? QStringLiteral("yes") : QStringLiteral("no"), job.source,
                       job.postedAt ? job.postedAt->toUTC().toString(Qt::ISODate) : QString(), number(job.salaryMin),
                       number(job.salaryMax), text(job.salaryPeriod),
                       job.score ? QString::number(job.score->score) : QString(),
                       job.score ? job.score->verdict : QString(),
                       job.score ? job.score->reasons.join(QLatin1Char('\n')) : QString(),
                       job.score ? job.score->redFlags.join(QLatin1Char('\n')) : QString(), given, text(link)});
    }
    return rows;
}

QString resultsFileName(std::optional<qint64> runId) {
    // Without a run id the name is the plural form, for an export that is not tied to one scan.
    return runId ? QStringLiteral("quillory-scan-%1.csv").arg(*runId) : QStringLiteral("quillory-scans.csv");
}

QString scoutFileName() {
    return QStringLiteral("quillory-scout.csv");
}

}  // namespace ExportRows
