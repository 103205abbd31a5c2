/*
 * Words the values shown on a dashboard: scan errors, the auto-scan schedule, history dates and
 * setup steps. The current time is passed in rather than read from the clock, so the same
 * arguments give the same schedule text in a given time zone. Text that cannot be read as a time
 * leads to simpler wording instead of an error.
 */
#include "present/dashboard_text.h"

#include <QLocale>

namespace DashboardText {

// Recognises the condition by phrases in the error message, ignoring case, so it depends on the
// wording of the API's reply.
bool creditsExhausted(const QString& error) {
    const QString lower = error.toLower();
    return lower.contains(QStringLiteral("credit balance")) || lower.contains(QStringLiteral("plans & billing"));
}

QString errorTitle(const QString& error) {
    return creditsExhausted(error) ? QStringLiteral("API Credits Exhausted") : QStringLiteral("Scan Error");
}

namespace {

std::optional<QDateTime> parseDateTime(const QString& text) {
    for (const Qt::DateFormat format : {Qt::ISODateWithMs, Qt::ISODate}) {
        // A text without a zone offset is taken as local time.
        const QDateTime at = QDateTime::fromString(text.trimmed(), format);
        if (at.isValid()) return at;
    }
    return std::nullopt;
}

QString relative(qint64 seconds) {
    const qint64 minutes = seconds / 60;  // truncated toward zero
    if (minutes > 59) {
        const qint64 hours = seconds / 3600;
        // For 5700 seconds, minutes is 95 and hours is 1, which leaves 35 and gives "1h 35m".
        // Below 60 minutes the hour part is left out.
        return QStringLiteral("%1h %2m").arg(hours).arg(minutes - 60 * hours);
    }
    return QStringLiteral("%1m").arg(minutes);
}

}  // namespace

QString autoScanText(qint64 intervalHours, const std::optional<QString>& nextScanAt, const QDateTime& now) {
    // This wording stands unless a next time is both present and readable.
    QString detail = QStringLiteral("Scheduled every %1h").arg(intervalHours);
    if (nextScanAt) {
        if (const std::optional<QDateTime> at = parseDateTime(*nextScanAt)) {
            const QDateTime local = at->toLocalTime();
            const QString time =
                QLocale(QLocale::English, QLocale::UnitedStates).toString(local.time(), QStringLiteral("h:mm AP"));
            // secsTo compares points in time, so now may be in a different time zone from local.
            detail = QStringLiteral("Next scan at %1  (in %2)").arg(time, relative(now.secsTo(local)));
        }
    }
    return QStringLiteral("Auto-scan every %1h  ·  %2").arg(intervalHours).arg(detail);
}

QString historyDate(const QString& runAt) {
    if (runAt.size() <= 16) return runAt;
    // Sixteen characters reach as far as the minutes, so seconds and anything after them are
    // dropped.
    return runAt.left(16).replace(QLatin1Char('T'), QStringLiteral("  "));
}

Step step(int number, bool done) {
    switch (number) {
        case 1:
            return {QStringLiteral("Add your Anthropic API key"),
                    done ? QStringLiteral("API key active.")
                         : QStringLiteral("Quillory uses Claude AI to classify your emails."),
                    done};
        case 2:
            return {QStringLiteral("Add an email account"),
                    done ? QStringLiteral("Email account configured.")
                         : QStringLiteral("Connect the inbox you want scanned. Gmail requires an App Password."),
                    done};
        // Any number other than 1 or 2 gives the resume step.
        default:
            return {QStringLiteral("Upload your resume"),
                    done ? QStringLiteral("Resume ready.")
                         : QStringLiteral("Quillory matches job listings against your skills and experience."),
                    done};
    }
}

}  // namespace DashboardText
