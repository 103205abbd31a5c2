/*
 * Works out what the scout screens show from the scored jobs, the feedback ids and the
 * configuration. derive splits the jobs into shown and hidden and supplies counts, while the other
 * functions turn a count, a job or a single value into text, a colour or an address. missingSetup
 * is the exception to pure derivation: it also loads the candidate setting from its path to learn
 * whether that works.
 */
#include "present/scout_view.h"

#include <cmath>

#include "present/link_rules.h"
#include "present/settings_form.h"
#include "services/api_errors.h"
#include "services/scout/candidate_setting.h"
#include "theme/app_colors.h"

namespace ScoutView {

// A job without a score is not a skip, so derive keeps it in the list even when skipped jobs are
// hidden.
bool isSkip(const ScoutJob& job) {
    return job.score && job.score->verdict == QLatin1String("skip");
}

Lists derive(const QList<ScoutJob>& scored, const QSet<qint64>& feedbackIds, bool showSkipped) {
    Lists lists;
    QList<ScoutJob> unskipped;
    for (const ScoutJob& job : scored) {
        // Jobs with feedback leave before anything is counted. A job without an id cannot be
        // matched to feedback and therefore stays.
        if (job.id && feedbackIds.contains(*job.id)) continue;
        ++lists.visibleCount;
        if (showSkipped) lists.shown.append(job);
        if (!isSkip(job)) unskipped.append(job);
    }
    // Computed whether or not skipped jobs are shown, since the toggle needs the number in both
    // states. Of 5 jobs with 1 given feedback and 2 graded skip, visibleCount is 4, hiddenSkipped
    // is 2, and shown holds 4 or 2 jobs.
    lists.hiddenSkipped = lists.visibleCount - static_cast<int>(unskipped.size());
    if (!showSkipped) lists.shown = unskipped;
    return lists;
}

QString matchCount(int shown) {
    return shown == 1 ? QStringLiteral("1 match") : QStringLiteral("%1 matches").arg(shown);
}

QString skippedToggle(int hidden, bool showSkipped) {
    return (showSkipped ? QStringLiteral("Hide %1 skipped") : QStringLiteral("Show %1 skipped")).arg(hidden);
}

// A running scan takes precedence over the hidden count. With nothing hidden the text invites a
// first run; otherwise it explains that the jobs exist but were graded skip.
Empty emptyState(bool running, int hiddenCount) {
    if (running) return {QStringLiteral("Scanning job boards..."), {}, true};
    if (hiddenCount == 0)
        return {QStringLiteral("No scored jobs yet"),
                {QStringLiteral("Click \"Run Scout\" to pull today's matches"),
                 QStringLiteral("from JSearch and Adzuna, then score them with Claude.")},
                false};
    const QString first = hiddenCount == 1
                              ? QStringLiteral("1 scored job graded \"skip\" and is hidden.")
                              : QStringLiteral("%1 scored jobs graded \"skip\" and are hidden.").arg(hiddenCount);
    return {QStringLiteral("No strong matches"),
            {first, QStringLiteral("Use \"Show skipped\" above to review them.")},
            false};
}

// Both limits are inclusive: 80 is green, 79 and 65 are amber, 64 is red.
QColor scoreColour(qint64 score) {
    if (score >= 80) return FixedColors::successGreen;
    if (score >= 65) return FixedColors::amber;
    return FixedColors::alertRed;
}

QColor cardColour(const ScoutJob& job) {
    // A missing score counts as 0 and so takes the lowest colour.
    return scoreColour(job.score ? job.score->score : 0);
}

// The limits are lower than in scoreColour: 70 is green as a fit but amber as a score.
QColor fitColour(qint64 fit) {
    if (fit >= 70) return FixedColors::successGreen;
    if (fit >= 50) return FixedColors::amber;
    return FixedColors::alertRed;
}

QString verdictLabel(const ScoutJob& job) {
    const QString verdict = job.score ? job.score->verdict : QString();
    if (verdict == QLatin1String("apply")) return QStringLiteral("APPLY");
    if (verdict == QLatin1String("maybe")) return QStringLiteral("MAYBE");
    // Also the answer for a missing score or an unknown verdict, whereas dialogVerdict gives an
    // empty text or the verdict itself in capitals.
    return QStringLiteral("SKIP");
}

QString dialogVerdict(const ScoutJob& job) {
    return job.score ? job.score->verdict.toUpper() : QString();
}

QString amountText(double amount) {
    // Halves round upwards: 52500 is $53K, 1500 is $2K.
    if (amount >= 1000) return QString::number(static_cast<qint64>(std::floor(amount / 1000 + 0.5))) + QLatin1Char('K');
    return QString::number(static_cast<qint64>(std::floor(amount + 0.5)));
}

QString payText(const ScoutJob& job) {
    // Either bound alone is enough for a text. 52500 and 80000 a year give "$53K–$80K/yr"; a lone
    // 45.5 an hour gives "$46/hr".
    if (!job.salaryMin && !job.salaryMax) return {};
    QString text;
    if (job.salaryMin && job.salaryMax) {
        text = QStringLiteral("$") + amountText(*job.salaryMin) + QStringLiteral("–$") + amountText(*job.salaryMax);
    } else {
        text = QStringLiteral("$") + amountText(job.salaryMin ? *job.salaryMin : *job.salaryMax);
    }
    return text + (job.salaryPeriod == QStringLiteral("hour") ? QStringLiteral("/hr") : QStringLiteral("/yr"));
}

QString dialogPayText(const ScoutJob& job) {
    const QString pay = payText(job);
    return pay.isEmpty() ? QStringLiteral("Not listed") : pay;
}

QString timeSince(const QDateTime& postedAt, const QDateTime& now) {
    // Integer division drops the remainder, so 25 hours reads "1d ago" and 119 minutes "1h ago". A
    // posting time later than now gives a negative number, which passes neither test and reads
    // "just now".
    const qint64 seconds = postedAt.secsTo(now);
    if (seconds / 86400 >= 1) return QStringLiteral("%1d ago").arg(seconds / 86400);
    if (seconds / 3600 >= 1) return QStringLiteral("%1h ago").arg(seconds / 3600);
    return QStringLiteral("just now");
}

std::optional<QUrl> listingAddress(const ScoutJob& job) {
    if (!job.applyUrl) return std::nullopt;
    // The address comes from a job listing, so it must pass as http or https with a host before it
    // is returned.
    return LinkRules::webAddress(*job.applyUrl);
}

QString placeLine(const ScoutJob& job) {
    QStringList parts;
    if (job.company && !job.company->isEmpty()) parts << *job.company;
    if (job.locationText && !job.locationText->isEmpty()) parts << *job.locationText;
    if (job.isRemote) parts << QStringLiteral("Remote");
    return parts.join(QStringLiteral(" · "));
}

QString spaced(const QString& text) {
    QString copy = text;
    return copy.replace(QLatin1Char('_'), QLatin1Char(' '));
}

Shortened firstOf(const QStringList& items, int count) {
    // A list exactly at the limit is returned whole with no note. Seven items with a count of 5
    // give the first five and "+2 more...".
    if (items.size() <= count) return {items, {}};
    return {items.mid(0, count), QStringLiteral("+%1 more...").arg(items.size() - count)};
}

QString feedbackMessage(const QString& action) {
    if (action == QLatin1String("applied")) return QStringLiteral("Marked as applied");
    if (action == QLatin1String("bad_match")) return QStringLiteral("Marked as bad match — noted for future scoring");
    return QStringLiteral("Skipped");
}

std::optional<QString> missingSetup(const QJsonObject& config, const QString& candidateSettingPath) {
    const auto present = [&config](const char* key) {
        // A key counts as present when it is marked saved or has text; checking the text alone
        // would miss one that is merely marked saved.
        const SettingsForm::KeyField field = SettingsForm::keyField(config.value(QLatin1String(key)));
        return field.saved || !field.text.isEmpty();
    };
    const bool jsearch = present("jsearch_api_key");
    // Adzuna needs both its id and its key, while JSearch needs one key. Either source is enough
    // to go on.
    const bool adzuna = present("adzuna_app_id") && present("adzuna_app_key");
    if (!jsearch && !adzuna)
        return QStringLiteral("No job-source API keys configured. Add JSearch or Adzuna credentials in Settings.");
    try {
        // Called just to see whether it throws; the result is dropped. It comes after the key
        // check, so missing keys are reported first when both are wrong.
        CandidateSetting::load(candidateSettingPath);
    } catch (const std::exception& error) {
        return displayTextOf(error);
    }
    return std::nullopt;
}

}  // namespace ScoutView
