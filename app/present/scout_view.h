#pragma once

#include <QColor>
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QSet>
#include <QString>
#include <QUrl>
#include <optional>

#include "models/scout_job.h"

// What the Scout page derives from the service's scored jobs on every redraw, and the texts and
// colours of its cards and dialog.
namespace ScoutView {

struct Lists {
    QList<ScoutJob> shown;
    int visibleCount = 0;
    int hiddenSkipped = 0;
};
// Jobs with feedback are gone; skipped ones show only when asked for.
Lists derive(const QList<ScoutJob>& scored, const QSet<qint64>& feedbackIds, bool showSkipped);
bool isSkip(const ScoutJob& job);

// "<n> match" / "<n> matches".
QString matchCount(int shown);
// "Show <k> skipped" / "Hide <k> skipped".
QString skippedToggle(int hidden, bool showSkipped);

struct Empty {
    QString title;
    QStringList lines;  // none while running
    bool running = false;
};
Empty emptyState(bool running, int hiddenCount);

// Score: green from 80, amber from 65, red below; fit: green from 70, amber from 50, red below.
QColor cardColour(const ScoutJob& job);
QColor scoreColour(qint64 score);
QColor fitColour(qint64 fit);
// "APPLY", "MAYBE", "SKIP" (anything else, no score included).
QString verdictLabel(const ScoutJob& job);
// The dialog's badge: the verdict in capitals, nothing without a score.
QString dialogVerdict(const ScoutJob& job);

// "$85K–$110K/yr", "$36/hr"; empty without pay (the dialog says "Not listed").
QString payText(const ScoutJob& job);
QString dialogPayText(const ScoutJob& job);
QString amountText(double amount);
// "<d>d ago", "<h>h ago", "just now".
QString timeSince(const QDateTime& postedAt, const QDateTime& now);
// Company · location · "Remote", leaving out what is missing.
QString placeLine(const ScoutJob& job);
// Where "View Listing" goes: the apply link when it is a web address. None for any other link
// (the job services and cloud rows are outside input), and then no "View Listing" is offered.
std::optional<QUrl> listingAddress(const ScoutJob& job);
// Underscores as blanks: "it_support" → "it support".
QString spaced(const QString& text);

struct Shortened {
    QStringList items;
    QString more;  // "+<n> more..." or empty
};
Shortened firstOf(const QStringList& items, int count);

QString feedbackMessage(const QString& action);
inline const QString feedbackFailed = QStringLiteral("Could not save — the card has been restored");

// What keeps a scout run from starting, as the scout itself words it; none when set up.
std::optional<QString> missingSetup(const QJsonObject& config, const QString& candidateSettingPath);

}  // namespace ScoutView
