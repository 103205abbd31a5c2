/*
 * Runs the job search from the first request to the stored scores and announces its state through
 * changed(). runPipeline checks the preconditions and looks after the running flag and the record
 * of a failure; execute performs the steps in order: open the run row, fetch, filter, store, add
 * the backlog, score, reload, close the row. The steps share m_profile and m_stats. The service
 * may be destroyed while a coroutine is suspended, so code that uses members after an await takes
 * a lifetime witness beforehand and tests it first.
 */
#include "services/scout/scout_service.h"

#include <qcoro/qcorotimer.h>
#include <QJsonArray>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QTimer>
#include <algorithm>
#include <memory>

#include "models/scout_score.h"
#include "services/app_log.h"
#include "services/cloud/table_store.h"
#include "services/scout/adzuna_source.h"
#include "services/scout/filter_pipeline.h"
#include "services/scout/jsearch_source.h"
#include "services/scout/scorer.h"
#include "services/scout/scout_text.h"

namespace {

const QString runsTable = QStringLiteral("scout_runs");
const QString jobsTable = QStringLiteral("scout_jobs");
const QString scoresTable = QStringLiteral("scout_scores");
const QString feedbackTable = QStringLiteral("scout_feedback");

QString nowText() {
    return ScoutText::utcTimestamp(QDateTime::currentDateTimeUtc());
}

QCoro::Task<void> pause(std::chrono::milliseconds duration) {
    // Awaiting the timer suspends the coroutine and leaves the event loop running; a sleep would
    // block the whole thread.
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(duration);
    co_await timer;
}

}  // namespace

ScoutService::ScoutService(TableStore& tables, UserIdSource userId, QString candidateSettingPath,
                           std::chrono::milliseconds scoringPause, QObject* parent)
    : QObject(parent),
      m_tables(tables),
      m_userId(std::move(userId)),
      m_candidateSettingPath(std::move(candidateSettingPath)),
      m_scoringPause(scoringPause) {}

QString ScoutService::requireUser() const {
    // The id is asked for at each call and not remembered, so a sign-out in the middle of a run
    // makes the next call throw.
    const std::optional<QString> id = m_userId();
    if (!id) throw ScoutStateException(QStringLiteral("Scout requires an active session — sign in first."));
    return *id;
}

void ScoutService::setStatus(const QString& text) {
    m_status = text;
    appLog(QStringLiteral("Scout: ") + text);
    emit changed();
}

void ScoutService::reportError(const QString& text) {
    // The error is set before setStatus emits changed(), so a listener sees the new error and the
    // new status together.
    m_lastError = text;
    setStatus(QStringLiteral("Error: ") + text);
}

void ScoutService::forgetUser() {
    // One signal follows after the last field, so listeners do not see a half-cleared state. The
    // running flag is left alone because runPipeline resets it when the run ends.
    m_status.clear();
    m_lastError.reset();
    m_stats.reset();
    m_scoredJobs.clear();
    m_feedbackJobIds.clear();
    m_reviewedJobs.clear();
    m_feedbackActions.clear();
    emit changed();
}

QJsonObject ScoutService::counters() const {
    // Before a first run, or after forgetUser, default statistics stand in. A run row is closed
    // with these same values whether the run succeeded or failed.
    const ScoutRunStats stats = m_stats.value_or(ScoutRunStats{});
    return QJsonObject{{"raw_count", stats.rawCount},
                       {"new_count", stats.newCount},
                       {"candidate_count", stats.candidateCount},
                       {"scored_count", stats.scoredCount},
                       {"input_tokens", stats.inputTokens},
                       {"cached_tokens", stats.cachedTokens},
                       {"cache_write_tokens", stats.cacheWriteTokens},
                       {"output_tokens", stats.outputTokens},
                       {"model_calls", stats.modelCalls}};
}

QCoro::Task<void> ScoutService::runPipeline(QString adzunaAppId, QString adzunaAppKey, QString anthropicApiKey,
                                            QString jsearchApiKey) {
    // A second call during a run returns without a signal or an error. Nothing is awaited between
    // this test and the line that sets the flag, so two calls on one thread cannot both get past
    // it.
    if (m_isRunning) co_return;
    if (!m_userId()) {
        reportError(QStringLiteral("Sign in before running Scout."));
        co_return;
    }
    // JSearch needs one key and Adzuna needs two; one usable source is enough. The Anthropic key
    // is not required here, since execute simply leaves out the scoring without it.
    const bool jsearchUsable = !jsearchApiKey.isEmpty();
    const bool adzunaUsable = !adzunaAppId.isEmpty() && !adzunaAppKey.isEmpty();
    if (!jsearchUsable && !adzunaUsable) {
        reportError(
            QStringLiteral("No job-source API keys configured. Add JSearch or Adzuna credentials in Settings."));
        co_return;
    }
    // Who is searched for is the user's own file; without it no run can be framed.
    std::optional<CandidateSetting> candidate;
    // The file is loaded before the running flag is set, so this early return has no flag to
    // reset.
    try {
        candidate = CandidateSetting::load(m_candidateSettingPath);
    } catch (const std::exception& error) {
        reportError(displayTextOf(error));
        co_return;
    }
    m_profile = SearchProfile::forCandidate(*candidate);

    m_isRunning = true;
    m_lastError.reset();
    // Must be set before execute starts, because the steps there dereference m_stats without
    // testing it.
    m_stats = ScoutRunStats{};
    emit changed();

    const LifetimeGuard::Witness alive = m_lifetime.witness();
    // Stays empty until the run row has been inserted; a failure before that leaves no row to mark
    // as failed.
    std::optional<qint64> runId;
    // C++ does not allow co_await inside a catch handler. The handler therefore just keeps the
    // text, and the run row is updated after the block; the other coroutines here use the same
    // pattern.
    std::optional<QString> failure;
    try {
        co_await execute(adzunaAppId, adzunaAppKey, anthropicApiKey, jsearchApiKey, *candidate, runId);
    } catch (const std::exception& error) {
        failure = displayTextOf(error);
    }
    if (!alive) co_return;
    if (failure) {
        m_lastError = *failure;
        setStatus(QStringLiteral("Error: ") + *failure);
        if (runId) {
            // The row keeps the counts reached before the failure, so tokens already spent are
            // recorded for a failed run too.
            QJsonObject values = counters();
            values.insert("finished_at", nowText());
            values.insert("status", "failed");
            values.insert("error", *failure);
            const QList<TableFilter> byId{{QStringLiteral("id"), *runId}};
            try {
                co_await m_tables.update(runsTable, values, byId);
            } catch (...) {
                // The failed update is passed on to the caller, but the flag is cleared first;
                // otherwise the test at the top would refuse later runs.
                if (!alive) co_return;
                m_isRunning = false;
                emit changed();
                throw;
            }
            if (!alive) co_return;
        }
    }
    m_isRunning = false;
    emit changed();
}

QCoro::Task<void> ScoutService::execute(QString adzunaAppId, QString adzunaAppKey, QString anthropicApiKey,
                                        QString jsearchApiKey, CandidateSetting candidate,
                                        std::optional<qint64>& runId) {
    const QString userId = requireUser();
    const LifetimeGuard::Witness alive = m_lifetime.witness();
    const QJsonObject runRow{{"user_id", userId}, {"status", "running"}};
    const QJsonObject storedRun = co_await m_tables.insert(runsTable, runRow);
    // Assigned before the lifetime test because runId refers to a variable in the awaiting
    // runPipeline, not to a member. From here on runPipeline can mark the row as failed if a later
    // step throws.
    runId = storedRun.value("id").toInteger();
    if (!alive) co_return;

    const QList<ScoutJob> fetched = co_await fetchAll(adzunaAppId, adzunaAppKey, jsearchApiKey);
    if (!alive) co_return;
    m_stats->rawCount = fetched.size();
    setStatus(QStringLiteral("Filtering %1 jobs...").arg(fetched.size()));

    // Every stored key: a posting whose key is missed here would be written back as a candidate
    // over its scored row.
    TableSelect keysQuery{jobsTable, QStringLiteral("dedupe_key"), {{"user_id", requireUser()}}, std::nullopt, {}};
    const QJsonArray keyRows = co_await m_tables.select(keysQuery);
    if (!alive) co_return;
    QSet<QString> storedKeys;
    for (const QJsonValue& row : keyRows) storedKeys.insert(row.toObject().value("dedupe_key").toString());

    const FilterResult filtered = FilterPipeline(m_profile).run(fetched, storedKeys);
    // New means not a duplicate: 120 fetched postings with 45 duplicates give 75.
    m_stats->newCount = fetched.size() - filtered.duplicates;
    m_stats->candidateCount = filtered.candidates.size();
    setStatus(QStringLiteral("Filter: %1 candidates, %2 rejected, %3 dupes")
                  .arg(filtered.candidates.size())
                  .arg(filtered.rejected.size())
                  .arg(filtered.duplicates));

    // Scoring goes on with the rows that came back from the table, since they carry the ids that
    // the backlog comparison and the score rows need.
    QList<ScoutJob> scoring = co_await storeJobs(filtered.candidates, true);
    if (!alive) co_return;
    // Rejected postings are stored as well, so the next run finds their keys among the stored
    // ones. Failures to store them are not logged.
    co_await storeJobs(filtered.rejected, false);
    if (!alive) co_return;

    // Fetches jobs still waiting for a score, up to backlogLimit. These can be left from runs
    // without an Anthropic key or from failed scoring, and the candidates stored a moment ago can
    // be among them.
    TableSelect backlogQuery{jobsTable,
                             QStringLiteral("*"),
                             {{"user_id", requireUser()}, {"status", "candidate"}},
                             std::nullopt,
                             backlogLimit};
    const QJsonArray backlog = co_await m_tables.select(backlogQuery);
    if (!alive) co_return;
    QSet<qint64> listed;
    for (const ScoutJob& job : scoring)
        if (job.id) listed.insert(*job.id);
    for (const QJsonValue& row : backlog) {
        ScoutJob job = ScoutJob::fromSupabase(row.toObject());
        // Keeps a job from being scored twice in one run: with ids 7 and 8 already in the list and
        // a backlog of 5, 7 and 8, just 5 is added.
        if (job.id && !listed.contains(*job.id)) {
            listed.insert(*job.id);
            scoring.append(job);
        }
    }

    // Without a key the jobs keep the status "candidate", and a later run can take them up from
    // the backlog.
    if (!anthropicApiKey.isEmpty()) {
        co_await scoreAll(scoring, anthropicApiKey, candidate, *runId);
        if (!alive) co_return;
    }

    QList<ScoutJob> scored = co_await loadScoredJobs();
    if (!alive) co_return;
    m_scoredJobs = std::move(scored);
    QJsonObject values = counters();
    values.insert("finished_at", nowText());
    values.insert("status", "ok");
    const QList<TableFilter> byId{{QStringLiteral("id"), *runId}};
    // An exception from this update reaches runPipeline, which then tries to close the same row as
    // failed.
    co_await m_tables.update(runsTable, values, byId);
    if (!alive) co_return;
    setStatus(QStringLiteral("Done — %1 jobs scored").arg(m_stats->scoredCount));
}

QCoro::Task<QList<ScoutJob>> ScoutService::fetchAll(QString adzunaAppId, QString adzunaAppKey, QString jsearchApiKey) {
    setStatus(QStringLiteral("Fetching jobs from APIs..."));
    // The sources live in the coroutine frame, so each one outlives the fetch that is awaited on
    // it.
    std::vector<std::unique_ptr<JobSource>> sources;
    if (!jsearchApiKey.isEmpty())
        sources.push_back(std::make_unique<JSearchSource>(jsearchApiKey, std::make_unique<QNetworkAccessManager>()));
    if (!adzunaAppId.isEmpty() && !adzunaAppKey.isEmpty())
        sources.push_back(
            std::make_unique<AdzunaSource>(adzunaAppId, adzunaAppKey, std::make_unique<QNetworkAccessManager>()));
    QList<ScoutJob> jobs;
    QStringList failures;
    const LifetimeGuard::Witness alive = m_lifetime.witness();
    for (const std::unique_ptr<JobSource>& source : sources) {
        const QString name = source->name();
        std::optional<QString> failure;
        QList<ScoutJob> found;
        try {
            found = co_await source->fetch(m_profile);
        } catch (const std::exception& error) {
            failure = displayTextOf(error);
        }
        // The empty list is a mere placeholder: execute tests its own witness straight after the
        // await and does not use it.
        if (!alive) co_return {};
        if (failure) {
            appLog(QStringLiteral("Scout: %1 fetch error: %2").arg(name, *failure));
            failures.append(name + QStringLiteral(": ") + *failure);
            continue;
        }
        jobs += found;
        setStatus(QStringLiteral("Fetched %1 jobs (%2: %3)").arg(jobs.size()).arg(name).arg(found.size()));
    }
    // A failed source is merely logged as long as another one brought postings. With no postings
    // and at least one failure the run fails; without a failure, an empty list is a normal result.
    if (jobs.isEmpty() && !failures.isEmpty())
        throw AppException(QStringLiteral("All job sources failed — ") + failures.join(QStringLiteral("; ")));
    co_return jobs;
}

QCoro::Task<QList<ScoutJob>> ScoutService::storeJobs(QList<ScoutJob> jobs, bool logFailures) {
    const LifetimeGuard::Witness alive = m_lifetime.witness();
    QList<ScoutJob> stored;
    for (const ScoutJob& job : jobs) {
        std::optional<QString> failure;
        try {
            QJsonObject row = job.toSupabase();
            // The row is matched by user and dedupe key, so a posting stored before is updated in
            // place. The job's own id is not sent along.
            row.remove("id");
            row.insert("user_id", requireUser());
            const std::optional<QJsonObject> back =
                co_await m_tables.upsert(jobsTable, row, QStringLiteral("user_id,dedupe_key"), true);
            // A job for which no row comes back is left out of the result, and so is one whose
            // upsert failed; the loop goes on with the next job in both cases.
            if (back) stored.append(ScoutJob::fromSupabase(*back));
        } catch (const std::exception& error) {
            failure = displayTextOf(error);
        }
        if (!alive) co_return {};
        if (failure && logFailures) appLog(QStringLiteral("Scout: upsert error for %1: %2").arg(job.title, *failure));
    }
    co_return stored;
}

QCoro::Task<void> ScoutService::scoreAll(QList<ScoutJob> jobs, QString anthropicApiKey, CandidateSetting candidate,
                                         qint64 runId) {
    const qsizetype total = jobs.size();
    setStatus(QStringLiteral("Scoring %1 candidates with Claude...").arg(total));
    // One scorer serves the whole loop, so the requests share a network client and the same
    // cacheable system prompt.
    Scorer scorer(anthropicApiKey, candidate);
    qint64 count = 0;
    const LifetimeGuard::Witness alive = m_lifetime.witness();
    for (qsizetype i = 0; i < total; ++i) {
        // Refers into the coroutine's own copy of the list, which does not change during the loop,
        // so the reference stays valid across the awaits.
        ScoutJob& job = jobs[i];
        // A job scored by an earlier run whose status was lost (the status update failed, or the
        // posting was stored again as a candidate) is counted and marked scored, not scored again.
        TableSelect existing{scoresTable, QStringLiteral("id"), {{"job_id", job.id.value_or(0)}}, std::nullopt, 1};
        // This query stands outside the try block: if it fails, the exception ends the run,
        // whereas a scoring failure below costs one job.
        const QJsonArray found = co_await m_tables.select(existing);
        if (!alive) co_return;
        if (!found.isEmpty()) {
            co_await markScored(job);
            if (!alive) co_return;
            ++count;
            m_stats->scoredCount = count;
            continue;
        }
        std::optional<QString> failure;
        try {
            co_await scoreOne(job, scorer, runId);
        } catch (const std::exception& error) {
            failure = displayTextOf(error);
        }
        if (!alive) co_return;
        if (failure) {
            appLog(QStringLiteral("Scout: scoring error for %1: %2").arg(job.title, *failure));
            // If scoring failed before the status was changed, the job is still a candidate and
            // can come back through the backlog of a later run.
            continue;
        }
        // Counts successes, not positions: with 10 jobs of which 2 failed, the last status reads
        // "Scored 8/10...".
        ++count;
        m_stats->scoredCount = count;
        setStatus(QStringLiteral("Scored %1/%2...").arg(count).arg(total));
        // The pause follows a newly stored score; jobs that were already scored and jobs that
        // failed go on to the next one without it.
        co_await pause(m_scoringPause);
        if (!alive) co_return;
    }
}

// The scorer can be passed by reference because scoreAll keeps it in its frame while it awaits
// this call.
QCoro::Task<void> ScoutService::scoreOne(ScoutJob job, Scorer& scorer, qint64 runId) {
    const LifetimeGuard::Witness alive = m_lifetime.witness();
    const ScoringResult result = co_await scorer.scoreJob(job);
    if (!alive) co_return;
    // Billed as soon as it answered: a score that then fails to be stored still cost this much.
    m_stats->inputTokens += result.inputTokens;
    m_stats->cachedTokens += result.cacheReadInputTokens;
    m_stats->cacheWriteTokens += result.cacheCreationInputTokens;
    m_stats->outputTokens += result.outputTokens;
    ++m_stats->modelCalls;
    QJsonObject row = result.score.toSupabase();
    // The row is matched by job_id, so a job has one score row and scoring it again replaces the
    // old values.
    row.remove("id");
    row.insert("user_id", requireUser());
    row.insert("job_id", job.id.value_or(0));
    row.insert("run_id", runId);
    row.insert("model", QString::fromLatin1(Scorer::model));
    co_await m_tables.upsert(scoresTable, row, QStringLiteral("job_id"), false);
    if (!alive) co_return;
    // The status comes after the score. If this update fails, the job remains a candidate with a
    // score, which scoreAll detects in a later run; in the reverse order a job could be marked
    // scored without having one.
    co_await setScoredStatus(job);
}

QCoro::Task<void> ScoutService::setScoredStatus(ScoutJob job) {
    const QJsonObject scored{{"status", "scored"}};
    const QList<TableFilter> byId{{QStringLiteral("id"), job.id.value_or(0)}};
    // No member is used after this await, so no lifetime witness is needed here.
    co_await m_tables.update(jobsTable, scored, byId);
}

QCoro::Task<void> ScoutService::markScored(ScoutJob job) {
    std::optional<QString> failure;
    try {
        // A failed status update is logged and not passed on, so scoreAll counts the job and
        // continues. The score itself is already stored.
        co_await setScoredStatus(job);
    } catch (const std::exception& error) {
        failure = displayTextOf(error);
    }
    if (failure) appLog(QStringLiteral("Scout: status error for %1: %2").arg(job.title, *failure));
}

QCoro::Task<QList<ScoutJob>> ScoutService::loadScoredJobs() {
    const std::optional<QString> userId = m_userId();
    // A missing user is not an error here, unlike in requireUser: the list is emptied and
    // returned.
    if (!userId) {
        m_scoredJobs.clear();
        emit changed();
        co_return m_scoredJobs;
    }
    // displayLimit applies in the query, before the sort by score below, so the sort ranks the
    // rows that were fetched and not the whole table.
    TableSelect query{jobsTable,
                      QStringLiteral("*, scout_scores(*)"),
                      {{"user_id", *userId}, {"status", "scored"}},
                      TableOrder{QStringLiteral("first_seen_at"), true, true},
                      displayLimit};
    const LifetimeGuard::Witness alive = m_lifetime.witness();
    const QJsonArray rows = co_await m_tables.select(query);
    QList<ScoutJob> jobs;
    for (const QJsonValue& value : rows) {
        const QJsonObject row = value.toObject();
        ScoutJob job = ScoutJob::fromSupabase(row);
        // A row without an embedded score is kept, with its score unset.
        if (const std::optional<QJsonObject> score = TableRows::embeddedOne(row, QStringLiteral("scout_scores")))
            job.score = ScoutScore::fromSupabase(*score);
        jobs.append(job);
    }
    // Highest score first, with a missing score counted as 0. The stable sort keeps the query's
    // order among equals: 70, none, 85, 70 becomes 85, 70, 70, none, with the two 70s in their
    // former order.
    std::stable_sort(jobs.begin(), jobs.end(), [](const ScoutJob& a, const ScoutJob& b) {
        return (a.score ? a.score->score : 0) > (b.score ? b.score->score : 0);
    });
    // The rows are still handed to the caller when the service is gone; only its own copy is skipped.
    if (!alive) co_return jobs;
    m_scoredJobs = jobs;
    emit changed();
    co_return jobs;
}

QCoro::Task<bool> ScoutService::submitFeedback(qint64 jobId, QString action) {
    // The job is marked before the first await, so listeners learn at once that feedback on it is
    // under way. A failure takes the mark away again; after success it stays.
    m_feedbackJobIds.insert(jobId);
    emit changed();
    const LifetimeGuard::Witness alive = m_lifetime.witness();
    std::optional<QString> failure;
    try {
        const QJsonObject feedback{{"user_id", requireUser()}, {"job_id", jobId}, {"action", action}};
        co_await m_tables.insert(feedbackTable, feedback);
        if (!alive) co_return false;
        const QJsonObject digested{{"status", "digested"}, {"digested_at", nowText()}};
        const QList<TableFilter> byId{{QStringLiteral("id"), jobId}};
        co_await m_tables.update(jobsTable, digested, byId);
    } catch (const std::exception& error) {
        failure = displayTextOf(error);
    }
    if (!alive) co_return false;
    if (failure) {
        appLog(QStringLiteral("Scout: feedback failed: ") + *failure);
        // The job is still in m_scoredJobs at this point, so removing the mark puts it back to its
        // state before the call.
        m_feedbackJobIds.remove(jobId);
        m_lastError = QStringLiteral("Could not save feedback: ") + *failure;
        emit changed();
        co_return false;
    }
    // The job must be copied to the reviewed list before it is removed from the scored one below;
    // afterwards it could no longer be found. If the list was reloaded meanwhile and lacks the
    // job, nothing is copied, but the action is still recorded.
    for (const ScoutJob& job : std::as_const(m_scoredJobs))
        if (job.id == jobId) m_reviewedJobs.append(job);
    m_feedbackActions.insert(jobId, action);
    m_scoredJobs.removeIf([jobId](const ScoutJob& job) { return job.id == jobId; });
    // Success also clears an earlier error, so an old message does not remain beside the saved
    // feedback.
    m_lastError.reset();
    emit changed();
    co_return true;
}
