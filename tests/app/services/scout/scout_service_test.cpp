// Whole scout runs on the local store (a private SQLite file) against the job-service stand-in and
// the Messages API stand-in: what is stored and scored, the counters, the status lines and the
// failures the user can meet.
#include <QJsonArray>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "coro_test.h"
#include "log_capture.h"
#include "mock_peer.h"
#include "services/cloud/local_tables.h"
#include "services/scout/scout_service.h"

namespace {

const QByteArray scoreRule = R"({"match": {"tool": "score_job"}, "answer": {"tool_use": {"name": "score_job",
    "input": {"score": 72, "fit_a": 80, "fit_b": 40, "verdict": "apply", "resume_variant": "it_support",
              "reasons": ["r"], "red_flags": [], "tailoring_tips": ["t"]}},
    "usage": {"input_tokens": 100, "cache_read_input_tokens": 7, "cache_creation_input_tokens": 50,
              "output_tokens": 20}}})";

// Tests compare the start of the shown error with this text, so a change of wording in the service
// has to be made here too.
const QString noKeys =
    QStringLiteral("No job-source API keys configured. Add JSearch or Adzuna credentials in Settings.");

}  // namespace

// The two servers start once for the class, while the store, its folder and the user are renewed
// before each test.
class ScoutServiceTest : public QObject {
    Q_OBJECT

    std::unique_ptr<MockPeer> m_jobs;
    std::unique_ptr<MockPeer> m_claude;
    std::unique_ptr<QTemporaryDir> m_dir;
    // Declared after the folder, so even without cleanup() the store would be destroyed before the
    // folder that holds its file.
    std::unique_ptr<LocalTables> m_tables;
    // Empty means signed out. The service's callback reads it at call time, so a change takes
    // effect on a service that already exists.
    std::optional<QString> m_user;

    // The service keeps using the store and this object through the callback, so it must not
    // outlive the test; each test holds it in a local pointer that ends before cleanup() drops the
    // store. The zero pause keeps scoring from waiting between jobs.
    std::unique_ptr<ScoutService> makeService(
        const QString& settingPath = QStringLiteral(QUILLORY_SCOUT_PROFILE_EXAMPLE)) {
        return std::make_unique<ScoutService>(
            *m_tables, [this] { return m_user; }, settingPath, std::chrono::milliseconds(0));
    }

    // Reads the store directly, past the service, so a check sees what was really written. Rows of
    // all users are returned unless a filter narrows them.
    QJsonArray rows(const QString& table, const QList<TableFilter>& filters = {}) {
        TableSelect query{table, QStringLiteral("*"), filters, std::nullopt, std::nullopt};
        return awaitTask(m_tables->select(query));
    }

    int requestsOf(const QString& service) {
        int count = 0;
        for (const QJsonValue& request : m_jobs->requests())
            if (request["service"].toString() == service) ++count;
        return count;
    }

    // Takes a whole JSON array. The shared rule is a bare object, so a caller adds the brackets
    // and can put a more specific rule in front of it.
    void setScoring(const QByteArray& rules) { m_claude->post("/_mock/rules", rules); }

private Q_SLOTS:
    // Qt Test runs this once before the first test; if a check fails here, the tests are not run.
    void initTestCase() {
        m_jobs = std::make_unique<MockPeer>(mockJobsBinary());
        m_claude = std::make_unique<MockPeer>(mockAnthropicBinary());
        QVERIFY(m_jobs->isRunning() && m_claude->isRunning());
        qputenv("QUILLORY_JSEARCH_BASE_URL", m_jobs->url().toString().toUtf8());
        qputenv("QUILLORY_ADZUNA_BASE_URL", m_jobs->url().toString().toUtf8());
        qputenv("ANTHROPIC_BASE_URL", m_claude->url().toString().toUtf8());
    }

    // Runs before each test and each data row. The reset brings the request counts back to zero,
    // which the tests that expect no requests rely on.
    void init() {
        m_jobs->reset();
        m_claude->reset();
        setScoring("[" + scoreRule + "]");
        m_dir = std::make_unique<QTemporaryDir>();
        m_tables = std::make_unique<LocalTables>(m_dir->filePath("scout.sqlite"));
        m_user = QStringLiteral("local");
    }

    // The store goes before its folder, so the file is not removed while the store object still
    // exists.
    void cleanup() {
        m_tables.reset();
        m_dir.reset();
    }

    void aRunStoresScoresAndCountsAndASecondRunFindsOnlyDuplicates() {
        auto scout = makeService();
        LogCapture log;
        awaitTask(scout->runPipeline("az-id", "az-key", "sk-test", "js-key"));

        // Every request answers the same fixture postings: 3 from JSearch, 2 from Adzuna; five
        // distinct postings, one of them too old.
        const int raw = 3 * requestsOf("jsearch") + 2 * requestsOf("adzuna");
        // With only five distinct postings, more than five raw ones guarantees that this run also
        // meets duplicates.
        QVERIFY(raw > 5);
        QVERIFY(!scout->isRunning());
        QCOMPARE(scout->lastError(), std::nullopt);
        QVERIFY(scout->stats().has_value());
        const ScoutRunStats stats = *scout->stats();
        QCOMPARE(stats.rawCount, raw);
        QCOMPARE(stats.newCount, 5);
        QCOMPARE(stats.candidateCount, 4);
        QCOMPARE(stats.scoredCount, 4);
        // Four calls at the usage given in the scoring rule: 4 × 100 input, 4 × 7 cached, 4 × 50
        // cache writes and 4 × 20 output tokens.
        QCOMPARE(stats.inputTokens, 400);
        QCOMPARE(stats.cachedTokens, 28);
        QCOMPARE(stats.cacheWriteTokens, 200);
        QCOMPARE(stats.outputTokens, 80);
        QCOMPARE(stats.modelCalls, 4);
        QCOMPARE(scout->status(), QString::fromUtf8("Done — 4 jobs scored"));

        const QStringList lines = log.startingWith("Scout: ");
        QCOMPARE(lines.first(), QString("Scout: Fetching jobs from APIs..."));
        // The total grows as sources finish, JSearch first. Both markers take the same number, so
        // two JSearch requests would give "Fetched 6 jobs (jsearch: 6)"; the last line then shows
        // the full total beside Adzuna's own share.
        QCOMPARE(lines.filter("Scout: Fetched ").first(),
                 QString("Scout: Fetched %1 jobs (jsearch: %1)").arg(3 * requestsOf("jsearch")));
        QCOMPARE(lines.filter("Scout: Fetched ").last(),
                 QString("Scout: Fetched %1 jobs (adzuna: %2)").arg(raw).arg(2 * requestsOf("adzuna")));
        QVERIFY(lines.contains(QString("Scout: Filtering %1 jobs...").arg(raw)));
        // All postings beyond the five distinct ones are repeats: 10 raw postings would give 5
        // dupes, 4 candidates and 1 rejected.
        QVERIFY(lines.contains(QString("Scout: Filter: 4 candidates, 1 rejected, %1 dupes").arg(raw - 5)));
        QVERIFY(lines.contains("Scout: Scoring 4 candidates with Claude..."));
        QCOMPARE(lines.filter("Scout: Scored ").join('|'),
                 QString("Scout: Scored 1/4...|Scout: Scored 2/4...|Scout: Scored 3/4...|Scout: Scored 4/4..."));

        const QJsonArray runs = rows("scout_runs");
        QCOMPARE(runs.size(), 1);
        const QJsonObject run = runs[0].toObject();
        QCOMPARE(run["status"].toString(), QString("ok"));
        QVERIFY(!run["finished_at"].toString().isEmpty());
        QCOMPARE(run["raw_count"].toInteger(), raw);
        QCOMPARE(run["new_count"].toInteger(), 5);
        QCOMPARE(run["candidate_count"].toInteger(), 4);
        QCOMPARE(run["scored_count"].toInteger(), 4);
        QCOMPARE(run["input_tokens"].toInteger(), 400);
        QCOMPARE(run["cached_tokens"].toInteger(), 28);
        QCOMPARE(run["cache_write_tokens"].toInteger(), 200);
        QCOMPARE(run["output_tokens"].toInteger(), 80);
        QCOMPARE(run["model_calls"].toInteger(), 4);

        // The posting that is too old is stored as well, as rejected, which is why five rows stand
        // against four candidates.
        QCOMPARE(rows("scout_jobs").size(), 5);
        QCOMPARE(rows("scout_jobs", {{"status", "scored"}}).size(), 4);
        QCOMPARE(rows("scout_jobs", {{"status", "rejected"}}).size(), 1);
        const QJsonArray scores = rows("scout_scores");
        QCOMPARE(scores.size(), 4);
        for (const QJsonValue& score : scores) {
            QCOMPARE(score["run_id"].toInteger(), run["id"].toInteger());
            QCOMPARE(score["model"].toString(), QString("claude-haiku-4-5-20251001"));
            QCOMPARE(score["user_id"].toString(), QString("local"));
        }
        const QList<ScoutJob> shown = scout->scoredJobs();
        QCOMPARE(shown.size(), 4);
        for (const ScoutJob& job : shown) {
            QVERIFY(job.score.has_value());
            QCOMPARE(job.score->score, 72);
        }

        // The same service runs again over the same postings. The counters describe the latest run
        // and start afresh, while the list of scored jobs still shows the four from before.
        m_jobs->reset();
        awaitTask(scout->runPipeline("az-id", "az-key", "sk-test", "js-key"));
        QCOMPARE(scout->stats()->newCount, 0);
        QCOMPARE(scout->stats()->candidateCount, 0);
        QCOMPARE(scout->stats()->scoredCount, 0);
        QCOMPARE(scout->status(), QString::fromUtf8("Done — 0 jobs scored"));
        QCOMPARE(rows("scout_scores").size(), 4);
        QCOMPARE(scout->scoredJobs().size(), 4);
    }

    void withoutAModelKeyJobsAreStoredAndTheNextRunScoresThem() {
        auto scout = makeService();
        // The model key is the third argument. Leaving it empty is no error: the run ends as done,
        // and the candidates wait in the store.
        awaitTask(scout->runPipeline("", "", "", "js-key"));
        QCOMPARE(scout->status(), QString::fromUtf8("Done — 0 jobs scored"));
        QCOMPARE(scout->stats()->candidateCount, 2);  // one of the three postings is too old
        QCOMPARE(rows("scout_jobs", {{"status", "candidate"}}).size(), 2);
        QCOMPARE(m_claude->requests().size(), 0);

        // Nothing new is fetched; the stored candidates are the backlog.
        awaitTask(scout->runPipeline("", "", "sk-test", "js-key"));
        QCOMPARE(scout->stats()->newCount, 0);
        // Two jobs are scored although none is new, because scoring takes the waiting candidates
        // from the store and not just this run's finds.
        QCOMPARE(scout->stats()->scoredCount, 2);
        QCOMPARE(scout->status(), QString::fromUtf8("Done — 2 jobs scored"));
        QCOMPARE(rows("scout_jobs", {{"status", "scored"}}).size(), 2);
    }

    // A scored posting whose row went back to "candidate" (written over by a run that did not
    // recognise it) is marked scored again by the next run, without asking the model again.
    void aScoredJobBackAsACandidateIsMarkedScoredNotScoredAgain() {
        auto scout = makeService();
        awaitTask(scout->runPipeline("az-id", "az-key", "sk-test", "js-key"));
        const QJsonArray scored = rows("scout_jobs", {{"status", "scored"}});
        QCOMPARE(scored.size(), 4);
        const qint64 jobId = scored[0]["id"].toInteger();
        // Changes the job's status alone. Its score row stays, and that row is what lets the next
        // run settle the job without a model call.
        awaitTask(m_tables->update("scout_jobs", {{"status", "candidate"}}, {{"id", jobId}}));
        const qsizetype modelCalls = m_claude->requests().size();

        m_jobs->reset();
        awaitTask(scout->runPipeline("az-id", "az-key", "sk-test", "js-key"));
        QCOMPARE(m_claude->requests().size(), modelCalls);
        const QJsonArray job = rows("scout_jobs", {{"id", jobId}});
        QCOMPARE(job[0]["status"].toString(), QString("scored"));
        QCOMPARE(rows("scout_jobs", {{"status", "candidate"}}).size(), 0);
        // Still four rows: the old score was kept and no second one was written for the job.
        QCOMPARE(rows("scout_scores").size(), 4);
        QCOMPARE(scout->scoredJobs().size(), 4);
    }

    // A first run without a model key leaves four candidates, so the test can pick one by title
    // and make the model fail for that one alone in a second run.
    void aJobThatCannotBeScoredIsSkippedAndStaysACandidate() {
        auto scout = makeService();
        awaitTask(scout->runPipeline("az-id", "az-key", "", "js-key"));
        const QJsonArray candidates = rows("scout_jobs", {{"status", "candidate"}});
        QCOMPARE(candidates.size(), 4);
        const QString failing = candidates[2]["title"].toString();
        // The rule for the failing title stands before the general one, which would otherwise
        // answer for that job too. Passing both texts in one arg() call replaces them in a single
        // pass, so a percent sign in the title cannot be taken for a marker.
        setScoring(QString(R"([{"match": {"user_contains": "%1"}, "answer": {"preset": "server_error"}}, %2])")
                       .arg(failing, QString::fromUtf8(scoreRule))
                       .toUtf8());

        LogCapture log;
        awaitTask(scout->runPipeline("az-id", "az-key", "sk-test", "js-key"));
        QCOMPARE(scout->stats()->scoredCount, 3);
        // The refused call costs nothing; the three answered ones are what the run cost.
        QCOMPARE(scout->stats()->modelCalls, 3);
        // Three answered calls: 3 × 100 input tokens and 3 × 50 cache writes, then 3 × 20 = 60
        // output tokens in the run row.
        QCOMPARE(scout->stats()->inputTokens, 300);
        QCOMPARE(scout->stats()->cacheWriteTokens, 150);
        QJsonObject latest;
        // Two runs are stored by now and the query sets no order, so the newest is found by its
        // highest id. The empty start object reads as id 0, which any stored positive id beats.
        for (const QJsonValue& run : rows("scout_runs"))
            if (run["id"].toInteger() > latest["id"].toInteger()) latest = run.toObject();
        QCOMPARE(latest["model_calls"].toInteger(), 3);
        QCOMPARE(latest["output_tokens"].toInteger(), 60);
        // The first number counts the jobs scored, not those tried, so with one failure it stops
        // at 3 while the total stays 4.
        QCOMPARE(log.startingWith("Scout: Scored ").last(), QString("Scout: Scored 3/4..."));
        QCOMPARE(log.startingWith("Scout: scoring error for " + failing + ": ").size(), 1);
        QCOMPARE(scout->status(), QString::fromUtf8("Done — 3 jobs scored"));
        const QJsonArray left = rows("scout_jobs", {{"status", "candidate"}});
        QCOMPARE(left.size(), 1);
        QCOMPARE(left[0]["title"].toString(), failing);
        // A failure on one job does not fail the run; it shows in the log and in the job's
        // unchanged status.
        QCOMPARE(scout->lastError(), std::nullopt);
    }

    void oneSourceFailingLeavesOnlyALogLine() {
        // The script makes JSearch fail for every request while Adzuna keeps its normal answers.
        m_jobs->post("/_mock/script", R"({"jsearch": {"rules": [{"answer": {"preset": "server_error"}}]}})");
        auto scout = makeService();
        LogCapture log;
        awaitTask(scout->runPipeline("az-id", "az-key", "sk-test", "js-key"));
        QCOMPARE(scout->lastError(), std::nullopt);
        // Only Adzuna's two postings per request count. Neither is too old, so both end up scored.
        QCOMPARE(scout->stats()->rawCount, 2 * requestsOf("adzuna"));
        QCOMPARE(scout->status(), QString::fromUtf8("Done — 2 jobs scored"));
        // One line for the source, however many searches it was asked to make.
        QCOMPARE(log.startingWith("Scout: jsearch fetch error: JSearchException: ").size(), 1);
        QCOMPARE(rows("scout_runs").at(0)["status"].toString(), QString("ok"));
    }

    void everySourceFailingFailsTheRun() {
        // The sources fail in different ways, a server error and a refused login, so the message
        // has to carry both causes, joined by a semicolon.
        m_jobs->post("/_mock/script", R"({"jsearch": {"rules": [{"answer": {"preset": "server_error"}}]},
                                          "adzuna": {"rules": [{"answer": {"preset": "auth_fail"}}]}})");
        auto scout = makeService();
        awaitTask(scout->runPipeline("az-id", "az-key", "sk-test", "js-key"));
        QVERIFY(!scout->isRunning());
        const QString error = scout->lastError().value_or("none");
        QVERIFY2(error.startsWith(QString::fromUtf8("Exception: All job sources failed — jsearch: JSearchException: ")),
                 qPrintable(error));
        QVERIFY2(error.contains("; adzuna: AdzunaException: "), qPrintable(error));
        QCOMPARE(scout->status(), "Error: " + error);
        const QJsonArray runs = rows("scout_runs");
        QCOMPARE(runs.size(), 1);
        // This run had begun, so its row exists and must be closed: failed, with the same text the
        // user sees and a finish time.
        QCOMPARE(runs[0]["status"].toString(), QString("failed"));
        QCOMPARE(runs[0]["error"].toString(), error);
        QCOMPARE(runs[0]["raw_count"].toInteger(), 0);
        QVERIFY(!runs[0]["finished_at"].toString().isEmpty());
    }

    // The keys stand in the order in which runPipeline() takes them. Each row supplies a model
    // key, so a missing one cannot be the reason for the failure.
    void runsThatCannotStart_data() {
        QTest::addColumn<QStringList>("keys");  // adzuna id, adzuna key, anthropic, jsearch
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<QString>("settingPath");
        QTest::addColumn<QString>("error");
        const QString example = QStringLiteral(QUILLORY_SCOUT_PROFILE_EXAMPLE);
        QTest::newRow("no source keys") << QStringList{"", "", "sk", ""} << true << example << noKeys;
        // Adzuna needs both its id and its key; half a pair counts as no source at all.
        QTest::newRow("only the adzuna id") << QStringList{"az-id", "", "sk", ""} << true << example << noKeys;
        QTest::newRow("signed out") << QStringList{"", "", "sk", "js"} << false << example
                                    << QString("Sign in before running Scout.");
        // Holds just the start of the message, since what follows depends on the failure; the test
        // therefore compares with startsWith().
        QTest::newRow("no candidate setting")
            << QStringList{"", "", "sk", "js"} << true << QString("/nonexistent/scout_profile.json")
            << QString("CandidateSettingException: ");
    }

    void runsThatCannotStart() {
        QFETCH(QStringList, keys);
        QFETCH(bool, signedIn);
        QFETCH(QString, settingPath);
        QFETCH(QString, error);
        // Done before the run, as the service asks for the user through the callback.
        if (!signedIn) m_user.reset();
        auto scout = makeService(settingPath);
        awaitTask(scout->runPipeline(keys[0], keys[1], keys[2], keys[3]));
        const QString shown = scout->lastError().value_or("none");
        QVERIFY2(shown.startsWith(error), qPrintable(shown));
        QCOMPARE(scout->status(), "Error: " + shown);
        QVERIFY(!scout->isRunning());
        // A run that is refused at the start leaves no trace: no counters, no request to a job
        // source and no run row, unlike one whose sources all fail.
        QCOMPARE(scout->stats(), std::nullopt);
        QCOMPARE(m_jobs->requests().size(), 0);
        m_user = "local";
        QCOMPARE(rows("scout_runs").size(), 0);
    }

    void aSecondPressWhileRunningChangesNothing() {
        // The delay holds the first run open long enough for the second press to arrive during it.
        m_jobs->post("/_mock/script", R"({"jsearch": {"rules": [{"answer": {"delay_ms": 300}}]}})");
        auto scout = makeService();
        // The task starts at once and runs to its first wait, so isRunning() is already true on
        // the next line without awaiting it.
        QCoro::Task<void> first = scout->runPipeline("", "", "", "js-key");
        QVERIFY(scout->isRunning());
        awaitTask(scout->runPipeline("", "", "", "js-key"));
        // The second call came back while the first was still waiting, so it neither joined that
        // run nor cleared its running mark.
        QVERIFY(scout->isRunning());
        // The first run has to finish before the service it works on is destroyed at the end of
        // the test.
        awaitTask(std::move(first));
        QCOMPARE(rows("scout_runs").size(), 1);
    }

    void feedbackDigestsTheJobOrRestoresTheCard() {
        auto scout = makeService();
        awaitTask(scout->runPipeline("", "", "sk-test", "js-key"));
        QCOMPARE(scout->scoredJobs().size(), 2);
        // Both ids are taken now, because the first feedback removes a job and shifts the
        // positions in the list.
        const qint64 first = *scout->scoredJobs()[0].id;
        const qint64 second = *scout->scoredJobs()[1].id;

        QSignalSpy changes(scout.get(), &ScoutService::changed);
        QCoro::Task<bool> pending = scout->submitFeedback(first, "applied");
        QVERIFY(scout->feedbackJobIds().contains(first));  // hidden before the store answers
        QVERIFY(awaitTask(std::move(pending)));
        // One signal would cover just the hiding of the card; the outcome has to be announced as
        // well. More than two are accepted.
        QVERIFY(changes.size() >= 2);
        QCOMPARE(scout->scoredJobs().size(), 1);
        QCOMPARE(rows("scout_feedback").size(), 1);
        QCOMPARE(rows("scout_feedback").at(0)["action"].toString(), QString("applied"));
        // Feedback also moves the job from scored to digested, which is why the reload below
        // returns one job and not two.
        const QJsonArray digested = rows("scout_jobs", {{"id", first}});
        QCOMPARE(digested[0]["status"].toString(), QString("digested"));
        QVERIFY(!digested[0]["digested_at"].toString().isEmpty());
        QCOMPARE(awaitTask(scout->loadScoredJobs()).size(), 1);

        // Signing out makes the save fail, so the card hidden in advance must come back and the
        // reason must be shown.
        m_user.reset();
        QVERIFY(!awaitTask(scout->submitFeedback(second, "bad_match")));
        QVERIFY(!scout->feedbackJobIds().contains(second));
        QCOMPARE(
            scout->lastError(),
            QString::fromUtf8("Could not save feedback: Bad state: Scout requires an active session — sign in first."));
        m_user = "local";

        LogCapture log;
        // No job has this id, so the store refuses the feedback although the user is signed in.
        // The row count below stays at 1, so nothing was left behind.
        QVERIFY(!awaitTask(scout->submitFeedback(999'999, "skip")));
        QVERIFY(!scout->feedbackJobIds().contains(999'999));
        QVERIFY(scout->lastError().value_or("").startsWith("Could not save feedback: "));
        QCOMPARE(log.startingWith("Scout: feedback failed: ").size(), 1);
        QCOMPARE(rows("scout_feedback").size(), 1);
    }

    void loadingScoredJobsSortsByScoreAndReadsEmbeddedScores() {
        auto scout = makeService();
        // Without a model key the four candidates stay unscored, and the test can give them scores
        // of its own.
        awaitTask(scout->runPipeline("az-id", "az-key", "", "js-key"));
        const QJsonArray candidates = rows("scout_jobs", {{"status", "candidate"}});
        // The lower score comes first so that the stored order differs from the expected one.
        // Three of the four candidates are used; the fourth stays a candidate and must not be
        // listed.
        const QList<qint64> scoresById{40, 90, -1};  // -1: scored without a score row
        for (int i = 0; i < 3; ++i) {
            const qint64 id = candidates[i]["id"].toInteger();
            awaitTask(m_tables->update("scout_jobs", {{"status", "scored"}}, {{"id", id}}));
            if (scoresById[i] < 0) continue;
            // A sparse score row, without reasons or tips, still has to load.
            const QJsonObject score{{"job_id", id}, {"score", scoresById[i]}, {"verdict", "apply"}};
            awaitTask(m_tables->upsert("scout_scores", score, "job_id"));
        }
        const QList<ScoutJob> jobs = awaitTask(scout->loadScoredJobs());
        QCOMPARE(jobs.size(), 3);
        QCOMPARE(jobs[0].score->score, 90);
        QCOMPARE(jobs[1].score->score, 40);
        // A job marked scored but lacking a score row is kept and sorted last, not dropped.
        QVERIFY(!jobs[2].score.has_value());

        m_user.reset();
        // Loading while signed out also empties the list held from the earlier load.
        QVERIFY(awaitTask(scout->loadScoredJobs()).isEmpty());
        QVERIFY(scout->scoredJobs().isEmpty());
    }
};

QTEST_GUILESS_MAIN(ScoutServiceTest)
#include "scout_service_test.moc"
