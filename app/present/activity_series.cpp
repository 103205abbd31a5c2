/*
 * Turns scan history and flags into the data for a bar chart and a funnel, and then into plain
 * text. scanBars and funnel work independently from the raw records, and describe takes their
 * results, so its words match the drawn numbers. Negative counts in the history are raised to zero
 * before use, which keeps bars and sums from shrinking.
 */
#include "present/activity_series.h"

#include <QDateTime>
#include <QLocale>
#include <QStringList>
#include <algorithm>

namespace ActivitySeries {

QString barLabel(const ScanRun& run) {
    // The first 19 characters cover "2025-03-04T09:15:22". Cutting off fractions and any zone
    // offset means that the date is shown as written, with no time zone conversion.
    const QDateTime at = QDateTime::fromString(run.runAt.left(19), Qt::ISODate);
    if (!at.isValid()) return QStringLiteral("#%1").arg(run.id);
    return QLocale(QLocale::English).toString(at.date(), QStringLiteral("MMM d"));
}

QList<ScanBar> scanBars(const QList<ScanRun>& history) {
    QList<ScanBar> bars;
    const qsizetype shown = std::min<qsizetype>(history.size(), scanLimit);
    // Walks backwards to reverse the order: with 45 runs it takes indexes 29 down to 0 and leaves
    // the older 15 out.
    for (qsizetype i = shown - 1; i >= 0; --i) {
        const ScanRun& run = history[i];
        ScanBar bar{run.id, barLabel(run), std::max<qint64>(0, run.interviews), std::max<qint64>(0, run.jobListings),
                    std::max<qint64>(0, run.rejections)};
        // Uses the clamped counts, so 40 scanned with 3 interviews, 10 listings and 5 rejections
        // leaves 22.
        bar.irrelevant = std::max<qint64>(0, run.emailsScanned - bar.interviews - bar.listings - bar.rejections);
        bars.append(bar);
    }
    return bars;
}

QList<FunnelStep> funnel(const QList<ScanRun>& history, const QMap<QString, QString>& flags) {
    qint64 listings = 0, interviews = 0;
    // Sums the whole history given, not just the scans that scanBars would show.
    for (const ScanRun& run : history) {
        listings += std::max<qint64>(0, run.jobListings);
        interviews += std::max<qint64>(0, run.interviews);
    }
    qint64 applied = 0, responded = 0, scheduled = 0;
    // Iterating a QMap visits its values, so emails and single jobs count alike whatever their
    // keys are.
    for (const QString& flag : flags) {
        if (flag == QLatin1String("applied")) ++applied;
        if (flag == QLatin1String("responded")) ++responded;
        if (flag == QLatin1String("scheduled")) ++scheduled;
    }
    return {{QStringLiteral("Listings seen"), listings},
            {QStringLiteral("Jobs applied"), applied},
            {QStringLiteral("Interviews"), interviews},
            {QStringLiteral("Responded"), responded},
            {QStringLiteral("Scheduled"), scheduled}};
}

QString describe(const QList<ScanBar>& bars, const QList<FunnelStep>& steps) {
    QStringList lines;
    for (const ScanBar& bar : bars)
        lines << QStringLiteral("%1: %2 interviews, %3 job listings, %4 rejections, %5 irrelevant")
                     .arg(bar.label)
                     .arg(bar.interviews)
                     .arg(bar.listings)
                     .arg(bar.rejections)
                     .arg(bar.irrelevant);
    QStringList funnelParts;
    for (const FunnelStep& step : steps) funnelParts << QStringLiteral("%1 %2").arg(step.label).arg(step.count);
    // With no steps the line is left out, which avoids a trailing blank line.
    if (!funnelParts.isEmpty()) lines << funnelParts.join(QStringLiteral(" → "));
    return lines.join(QLatin1Char('\n'));
}

}  // namespace ActivitySeries
