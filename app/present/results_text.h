#pragma once

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QString>
#include <optional>

#include "models/email_item.h"
#include "models/scan_run.h"
#include "theme/theme.h"

// The results page's, the email card's and the detail dialog's derived texts and colours: pure
// functions of the values the screens read from the state object.
namespace ResultsText {

inline const QString notInterested = QStringLiteral("not_interested");
inline const QString applied = QStringLiteral("applied");
inline const QString responded = QStringLiteral("responded");
inline const QString scheduled = QStringLiteral("scheduled");

// An email is shown unless its own flag is "not_interested"; job flags never hide it.
bool visible(const EmailItem& email, const QMap<QString, QString>& flags);
QList<EmailItem> visibleEmails(const QList<EmailItem>& group, const QMap<QString, QString>& flags);

struct JdCounts {
    int total = 0;
    int enriched = 0;
};
JdCounts jdCounts(const QList<EmailItem>& visibleListings);
QString jdFetchText(const JdCounts& counts);
// Empty when every job's description came in.
QString jdFetchTooltip(const JdCounts& counts);

QString historyHeader(int runs);
// The page when a search finds nothing: "No emails match “acme”" (the query as typed, trimmed).
QString noMatchTitle(const QString& query);
// C of a run: interviews + job listings + rejections.
qint64 runCount(const ScanRun& run);
QString latestSublabel(const QList<ScanRun>& runs);
// Two lines "Today\n3:05 PM", "Yesterday\n…", "Mar 4\n…"; one line "Run #<id>" for a bad runAt.
QString chipDate(const ScanRun& run, const QDateTime& now);

// What the card's flags make of it.
struct CardStatus {
    bool applied = false;
    bool passed = false;
    bool responded = false;
    bool scheduled = false;
    int appliedCount = 0;
};
struct StatusBadge {
    QString text;
    Role colour;
};
std::optional<Role> statusColour(const CardStatus& status);
std::optional<StatusBadge> statusBadge(const CardStatus& status);

// "role @ company", those present.
QString roleText(const Classification& classification);
// company, location and "Remote OK" when remote, joined by "  ·  " (empty texts joined too).
QString jobPlace(const JobItem& job);
// A link chip shows the first 70 characters and "…".
QString linkChipText(const QString& link);
// The job's link when its email holds that very link, else none. The model names a job's link, and
// older runs and runs pulled from the cloud may carry any address: only the mail's own is offered.
std::optional<QString> ownLink(const JobItem& job, const QStringList& emailLinks);
// The tile's "Apply →": the address the fetch resolved from the job's own link, else that link; none
// without an own link.
std::optional<QString> tileApplyLink(const JobItem& job, const QStringList& emailLinks);

int clampScore(qint64 score);
// "Strong  5/5", "Decent  3/5", "Weak  1/5".
QString scoreText(qint64 score);
QString categoryBadge(const QString& category);
// A body longer than 3,989 characters was cut by the backend.
bool bodyTruncated(const QString& body);

}  // namespace ResultsText
