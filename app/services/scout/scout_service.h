#pragma once

#include <qcoro/qcorotask.h>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <chrono>
#include <functional>
#include <optional>

#include "models/scout_job.h"
#include "models/search_profile.h"
#include "services/api_errors.h"
#include "services/lifetime_guard.h"
#include "services/scout/candidate_setting.h"

class TableStore;

// The counters of one run, written to the run's `scout_runs` row.
struct ScoutRunStats {
    qint64 rawCount = 0;
    qint64 newCount = 0;
    qint64 candidateCount = 0;
    qint64 scoredCount = 0;
    qint64 inputTokens = 0;
    qint64 cachedTokens = 0;  // read from the prompt cache
    qint64 cacheWriteTokens = 0;
    qint64 outputTokens = 0;
    qint64 modelCalls = 0;  // answered scoring calls, the ones billed
};

// An operation that needs the signed-in user found nobody signed in.
class ScoutStateException : public AppException {
public:
    using AppException::AppException;
    QString displayText() const override { return QStringLiteral("Bad state: ") + message(); }
};

// Runs the scout (fetch, filter, store, score) against the user's scout tables and keeps what the
// scout screen shows. Observable: `changed()` after every change of its members.
class ScoutService : public QObject {
    Q_OBJECT

public:
    // The signed-in user's id, none when nobody is signed in.
    using UserIdSource = std::function<std::optional<QString>()>;

    static constexpr std::chrono::milliseconds defaultScoringPause{200};
    static constexpr int backlogLimit = 50;
    static constexpr int displayLimit = 100;

    ScoutService(TableStore& tables, UserIdSource userId,
                 QString candidateSettingPath = CandidateSetting::defaultPath(),
                 std::chrono::milliseconds scoringPause = defaultScoringPause, QObject* parent = nullptr);

    const SearchProfile& profile() const { return m_profile; }
    // Where the candidate setting is read from at the start of every run.
    const QString& candidateSettingPath() const { return m_candidateSettingPath; }
    bool isRunning() const { return m_isRunning; }
    const QString& status() const { return m_status; }
    const std::optional<QString>& lastError() const { return m_lastError; }
    const std::optional<ScoutRunStats>& stats() const { return m_stats; }
    // A copy: the screen cannot change the service's list.
    QList<ScoutJob> scoredJobs() const { return m_scoredJobs; }
    const QSet<qint64>& feedbackJobIds() const { return m_feedbackJobIds; }
    // The jobs whose feedback was saved since sign-in (they have left the scored list), and the
    // action saved for each job id: what an export adds to the scored list.
    QList<ScoutJob> reviewedJobs() const { return m_reviewedJobs; }
    const QHash<qint64, QString>& feedbackActions() const { return m_feedbackActions; }

    // Each argument "" when not configured. Ordinary failures end in `lastError` and `status`;
    // only a failure to record a failed run reaches the caller.
    QCoro::Task<void> runPipeline(QString adzunaAppId, QString adzunaAppKey, QString anthropicApiKey,
                                  QString jsearchApiKey);
    QCoro::Task<QList<ScoutJob>> loadScoredJobs();
    // `action`: "applied", "skip" or "bad_match". True when saved.
    QCoro::Task<bool> submitFeedback(qint64 jobId, QString action);
    // For failures met before a run could start.
    void reportError(const QString& text);
    // The user signed out: nothing of theirs (status, counters, cards, hidden cards) stays on screen.
    void forgetUser();

Q_SIGNALS:
    void changed();

private:
    QString requireUser() const;
    void setStatus(const QString& text);
    QCoro::Task<void> execute(QString adzunaAppId, QString adzunaAppKey, QString anthropicApiKey, QString jsearchApiKey,
                              CandidateSetting candidate, std::optional<qint64>& runId);
    QCoro::Task<QList<ScoutJob>> fetchAll(QString adzunaAppId, QString adzunaAppKey, QString jsearchApiKey);
    QCoro::Task<QList<ScoutJob>> storeJobs(QList<ScoutJob> jobs, bool logFailures);
    QCoro::Task<void> scoreAll(QList<ScoutJob> jobs, QString anthropicApiKey, CandidateSetting candidate, qint64 runId);
    QCoro::Task<void> scoreOne(ScoutJob job, class Scorer& scorer, qint64 runId);
    QCoro::Task<void> setScoredStatus(ScoutJob job);
    // setScoredStatus for a job scored before; a failure is logged and the run goes on.
    QCoro::Task<void> markScored(ScoutJob job);
    QJsonObject counters() const;

    TableStore& m_tables;
    UserIdSource m_userId;
    QString m_candidateSettingPath;
    std::chrono::milliseconds m_scoringPause;

    // Empty until the first run frames it from the candidate setting, which may not exist yet.
    SearchProfile m_profile;
    bool m_isRunning = false;
    QString m_status;
    std::optional<QString> m_lastError;
    std::optional<ScoutRunStats> m_stats;
    QList<ScoutJob> m_scoredJobs;
    QSet<qint64> m_feedbackJobIds;
    QList<ScoutJob> m_reviewedJobs;
    QHash<qint64, QString> m_feedbackActions;
    // Last: coroutines awaiting the tables, the job sources or the model check it before touching
    // the service again.
    LifetimeGuard m_lifetime;
};
