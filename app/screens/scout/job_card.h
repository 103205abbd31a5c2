#pragma once

#include <QColor>
#include <QFrame>
#include <functional>

#include "models/scout_job.h"

class UrlOpener;

// The card and dialog callback: job id and one of "applied", "skip", "bad_match".
using FeedbackHandler = std::function<void(qint64 jobId, const QString& action)>;

// The score and verdict in a tinted square.
QWidget* scoreBox(const ScoutJob& job, int size, int scoreSize, const QString& verdict, QWidget* parent);

// One point of an assessment: the bullet in its colour, then the text in the text colour (both
// opaque), each a plain label at 12 px; the text's label is named `name`.
QWidget* bulletLine(const QString& bullet, const QColor& colour, const QString& text, const QColor& textColour,
                    const QString& name, QWidget* parent);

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
