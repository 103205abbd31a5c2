#pragma once

#include <QFrame>
#include <functional>

#include "models/scout_job.h"

class UrlOpener;

// The card and dialog callback: job id and one of "applied", "skip", "bad_match".
using FeedbackHandler = std::function<void(qint64 jobId, const QString& action)>;

// The score and verdict in a tinted square.
QWidget* scoreBox(const ScoutJob& job, int size, int scoreSize, const QString& verdict, QWidget* parent);

// One scored job: score, title, place and pay, source and variant, the first reasons and red flag,
// "View Listing" and the three feedback buttons. A click anywhere else opens the detail dialog.
class JobCard : public QFrame {
    Q_OBJECT

public:
    JobCard(const ScoutJob& job, UrlOpener& urls, FeedbackHandler feedback, QWidget* parent = nullptr);
    const ScoutJob& job() const { return m_job; }

Q_SIGNALS:
    void opened(const ScoutJob& job);

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QWidget* buildTop();
    QWidget* buildActions(UrlOpener& urls);

    ScoutJob m_job;
    FeedbackHandler m_feedback;
};
