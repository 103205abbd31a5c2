#pragma once

#include <QDateTime>
#include <QString>
#include <optional>

// The dashboard's derived texts: pure functions of the values it reads from the state object.
namespace DashboardText {

// A scan error that means the Anthropic account ran out of credit.
bool creditsExhausted(const QString& error);
QString errorTitle(const QString& error);

// "Auto-scan every 4h  ·  Next scan at 3:05 PM  (in 1h 35m)", or "…  ·  Scheduled every 4h" when
// the next time is absent or not a date-time.
QString autoScanText(qint64 intervalHours, const std::optional<QString>& nextScanAt, const QDateTime& now);
// "2025-03-04T09:15:22" → "2025-03-04  09:15"; 16 characters or fewer unchanged.
QString historyDate(const QString& runAt);

struct Step {
    QString title;
    QString description;
    bool done = false;
};
Step step(int number, bool done);

}  // namespace DashboardText
