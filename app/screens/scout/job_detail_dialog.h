#pragma once

#include <QDateTime>
#include <QDialog>

#include "models/scout_job.h"
#include "screens/scout/job_card.h"

class UrlOpener;

// One labelled bar 0–100 in the fit colour.
class FitBar : public QWidget {
public:
    FitBar(const QString& label, qint64 value, QWidget* parent = nullptr);
};

// The job in full: score, place, chips, fit bars, reasons, red flags, tips, the description, and
// the listing link with "Mark Applied" and "Not a Fit". It shows the job as it was when opened.
class JobDetailDialog : public QDialog {
    Q_OBJECT

public:
    JobDetailDialog(const ScoutJob& job, UrlOpener& urls, FeedbackHandler feedback, QWidget* parent = nullptr,
                    const QDateTime& now = QDateTime::currentDateTimeUtc());

private:
    QWidget* buildHeader(const QDateTime& now);
    QWidget* buildBody();
    QWidget* buildFooter(UrlOpener& urls);

    ScoutJob m_job;
    FeedbackHandler m_feedback;
};
