#pragma once

#include <QHash>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>
#include <optional>

#include "models/scan_run.h"
#include "models/scout_job.h"

// The rows of the CSV exports, header first: pure functions of what the screens hold. Every cell of
// a data row goes through CsvText::inert, since nearly all of them came from outside.
namespace ExportRows {

// One run's emails with the history entry they belong to (id 0 and no time when unknown).
struct RunEmails {
    ScanRun run;
    ScanResults results;
};

// One row per job of a listing with jobs, one row per email otherwise, in the page's section order;
// every email, also those the user hid.
QList<QStringList> results(const QList<RunEmails>& runs, const QMap<QString, QString>& flags,
                           const QMap<QString, QString>& corrections);

// The scored jobs with their scores and verdicts; `feedback` maps a job id to the action given
// ("applied", "skip", "bad_match"), `feedbackIds` names jobs with feedback whose action is unknown.
QList<QStringList> scoutJobs(const QList<ScoutJob>& jobs, const QHash<qint64, QString>& feedback,
                             const QSet<qint64>& feedbackIds);

// "quillory-scan-12.csv", "quillory-scans.csv", "quillory-scout.csv": the name the save dialog offers.
QString resultsFileName(std::optional<qint64> runId);
QString scoutFileName();

}  // namespace ExportRows
