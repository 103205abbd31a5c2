#pragma once

#include <QList>
#include <QMap>
#include <QString>

#include "models/scan_run.h"

// The dashboard's activity panel: what it draws, from the scan history and the flags.
namespace ActivitySeries {

constexpr int scanLimit = 30;

// One stacked bar: a scan's emails by category.
struct ScanBar {
    qint64 runId = 0;
    QString label;
    qint64 interviews = 0;
    qint64 listings = 0;
    qint64 rejections = 0;
    // Scanned and none of the three (never below zero, whatever the history says).
    qint64 irrelevant = 0;

    bool operator==(const ScanBar&) const = default;
};

// The newest `scanLimit` scans of a newest-first history, oldest first as a time axis reads.
QList<ScanBar> scanBars(const QList<ScanRun>& history);
// "Mar 4" for a run time the backend wrote; "#<id>" when it does not read as one.
QString barLabel(const ScanRun& run);

struct FunnelStep {
    QString label;
    qint64 count = 0;

    bool operator==(const FunnelStep&) const = default;
};

// Listings seen (listing emails over the history) → jobs applied (emails and single jobs flagged
// "applied") → interviews (interview requests over the history) → responded → scheduled (flags).
QList<FunnelStep> funnel(const QList<ScanRun>& history, const QMap<QString, QString>& flags);

// The numbers in words, for screen readers.
QString describe(const QList<ScanBar>& bars, const QList<FunnelStep>& steps);

}  // namespace ActivitySeries
