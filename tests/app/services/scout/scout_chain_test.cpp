// The scout's stages in the order a run uses them, on the mocks' built-in fixtures and the shipped
// example setting: fetch from both services, filter, and score every candidate.
#include <QNetworkAccessManager>
#include <QTest>

#include "coro_test.h"
#include "log_capture.h"
#include "mock_peer.h"
#include "services/scout/adzuna_source.h"
#include "services/scout/filter_pipeline.h"
#include "services/scout/jsearch_source.h"
#include "services/scout/scorer.h"

// Follows one set of jobs through the real stages, so a mismatch between what one stage produces
// and the next expects shows up here. The counts build on each other: 8 fetched, less 3 duplicates
// and 1 rejected, leaves 4 to score.
class ScoutChainTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void fetchFilterScore() {
        MockPeer jobs(mockJobsBinary());
        MockPeer claude(mockAnthropicBinary());
        QVERIFY(jobs.isRunning() && claude.isRunning());
        // A rule answers every request that carries the score_job tool, so one entry covers all
        // four candidates and no answers need to be queued one by one.
        claude.post("/_mock/rules", R"([{"match": {"tool": "score_job"}, "answer": {"tool_use": {"name": "score_job",
            "input": {"score": 72, "fit_a": 80, "fit_b": 40, "verdict": "apply", "resume_variant": "it_support",
                      "reasons": ["r"], "red_flags": [], "tailoring_tips": ["t"]}}}}])");

        const CandidateSetting setting = CandidateSetting::load(QStringLiteral(QUILLORY_SCOUT_PROFILE_EXAMPLE));
        SearchProfile profile = SearchProfile::forCandidate(setting);
        // A single framing A query and none for framing B keep the number of requests, and so the
        // counts below, fixed.
        profile.framingAQueries = {"desktop support engineer"};
        profile.framingBQueries = {};

        QList<ScoutJob> fetched;
        // Both sources use the same mock process, which serves the two job services.
        JSearchSource jsearch("js-key", std::make_unique<QNetworkAccessManager>(), jobs.url());
        AdzunaSource adzuna("az-id", "az-key", std::make_unique<QNetworkAccessManager>(), jobs.url());
        fetched += awaitTask(jsearch.fetch(profile));
        fetched += awaitTask(adzuna.fetch(profile));
        QCOMPARE(fetched.size(), 8);  // 3 postings × 2 JSearch requests, 2 from Adzuna

        // Must exist before the pipeline runs, because the rejection is logged during run().
        LogCapture log;
        const FilterResult filtered = FilterPipeline(profile).run(fetched, {});
        // The remote request finds the local request's postings again.
        QCOMPARE(filtered.duplicates, 3);
        QCOMPARE(filtered.rejected.size(), 1);
        QCOMPARE(filtered.rejected.first().rejectReason, std::optional<QString>("too_old"));
        QCOMPARE(log.startingWith("Scout REJECT: ").size(), 1);
        QStringList framings;
        for (const ScoutJob& job : filtered.candidates) framings.append(job.source + ':' + job.framing.value_or("-"));
        // Checks framing and order at once. One job is given framing B although no framing B query
        // was made, so the framing does not simply follow the query.
        QCOMPARE(framings, QStringList({"jsearch:A", "jsearch:B", "adzuna:A", "adzuna:A"}));

        Scorer scorer("sk-test", setting, claude.url());
        for (const ScoutJob& candidate : filtered.candidates) {
            const ScoringResult result = awaitTask(scorer.scoreJob(candidate));
            QCOMPARE(result.score.score, 72);
            QVERIFY(result.inputTokens > 0);
        }
        const QJsonArray requests = claude.requests();
        QCOMPARE(requests.size(), 4);
        // Requests are recorded in the order of the candidates, so index 2 is the first Adzuna
        // job. Its text ends in "…" and is therefore marked as an excerpt, and "&amp;" reaches the
        // model undecoded.
        const QString userTurn = requests[2]["body"]["messages"][0]["content"].toString();
        QVERIFY2(userTurn.contains(QString::fromUtf8(
                     "DESCRIPTION (TRUNCATED EXCERPT — the real posting is longer):\nJoin our fully remote team &amp; "
                     "support 80 staff…")),
                 qPrintable(userTurn));
        // The system prompt closes with the candidate profile, so this line shows that the example
        // setting was carried to its very end.
        QVERIFY(requests[0]["body"]["system"][0]["text"].toString().endsWith("- ai_builder: framing B postings."));
    }
};

QTEST_GUILESS_MAIN(ScoutChainTest)
#include "scout_chain_test.moc"
