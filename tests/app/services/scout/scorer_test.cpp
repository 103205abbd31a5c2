// Scorer against quillory-mock-anthropic: the request (headers, body order, tool, cached system
// block, user turn), the answer's tool call and token counts, and the failures.
#include <QJsonDocument>
#include <QTest>
#include <QTimeZone>

#include "coro_test.h"
#include "mock_peer.h"
#include "services/scout/scorer.h"
#include "services/scout/scout_errors.h"

using namespace std::chrono_literals;

namespace {

// The signals and the profile are distinctive on purpose: requestOnTheWire looks for the first
// inside the guidance and expects the second to end the system prompt.
CandidateSetting candidate() {
    CandidateSetting setting;
    setting.homeCity = "Burbank";
    setting.homeState = "CA";
    setting.uiToolkit = "Flutter";
    setting.toolkitLanguage = "Dart";
    setting.strongestSignals = "studio endpoint work and shipped AI apps";
    setting.candidateProfile = "## Snapshot\n- Lives in Burbank.";
    return setting;
}

// A job with almost every field filled in. Several tests depend on its exact values: userTurn_data
// spells out the whole prompt text made from it, including the half dollar in salaryMin, which has
// to come out rounded.
ScoutJob sampleJob() {
    ScoutJob job;
    job.dedupeKey = "k";
    job.source = "adzuna";
    job.title = "IT Support Lead";
    job.company = "Harbor";
    job.employerType = "unknown";
    job.locationText = "Pasadena, CA";
    job.isRemote = false;
    job.employmentType = "full_time";
    job.salaryMin = 84999.5;
    job.salaryMax = 110000;
    job.salaryPeriod = "year";
    // 23:30 on 31 May in Los Angeles is already 1 June in UTC.
    job.postedAt = QDateTime(QDate(2025, 5, 31), QTime(23, 30), Qt::OffsetFromUTC, -7 * 3600);
    job.description = "Lead a team of two.";
    job.framing = "A";
    return job;
}

// Builds the mock's queue entry for a score_job tool call. The input is spliced in as raw JSON,
// not as a quoted string, so it must itself be a valid JSON value.
QByteArray toolAnswer(const QByteArray& input) {
    return R"({"tool_use": {"name": "score_job", "input": )" + input + "}}";
}

// Carries four reasons although the tool's schema allows at most three; scoresAndCountsTokens uses
// this to show that the surplus reason is kept and does not fail the answer.
const QByteArray goodInput =
    R"({"score": 78, "fit_a": 85, "fit_b": 20, "verdict": "apply", "resume_variant": "it_infra",
        "reasons": ["a", "b", "c", "d"], "red_flags": [], "tailoring_tips": ["t"], "estimated_comp_ok": true})";

}  // namespace

// Lets a ScoutJob be stored as a test data column and fetched back in userTurn. The macro has to
// stand at global scope, outside the anonymous namespace.
Q_DECLARE_METATYPE(ScoutJob)

class ScorerTest : public QObject {
    Q_OBJECT

    std::unique_ptr<MockPeer> m_claude;

    // Points the Scorer at the mock, so initTestCase must have started it first. The timeout can
    // be shortened for the test in which the mock never answers.
    Scorer scorer(std::chrono::milliseconds timeout = Scorer::defaultTimeout) {
        return Scorer("sk-test", candidate(), m_claude->url(), timeout);
    }
    // Hands the mock the answer for an upcoming request. Tests queue one entry per scoreJob call,
    // in the order of the calls. An "error" key in the mock's reply means it did not accept the
    // entry, and the entry itself is then printed as the failure message.
    void queue(const QByteArray& answer) {
        QVERIFY2(!m_claude->post("/_mock/queue", answer).contains("error"), answer);
    }

private Q_SLOTS:
    // One mock process serves the whole class; starting it per test would be slower, and init()
    // separates the tests instead.
    void initTestCase() {
        // A tiny cache minimum so the second request of a run reads the system prompt from the cache.
        m_claude = std::make_unique<MockPeer>(mockAnthropicBinary(), QStringList{"--cache-min-tokens", "50"});
        QVERIFY(m_claude->isRunning());
    }
    // Qt Test runs this before every test function and every data row. The tests that compare the
    // number of recorded requests count from zero because of it.
    void init() { m_claude->reset(); }
    void cleanupTestCase() { m_claude.reset(); }

    // Sends one real request and then asks the mock what arrived, so headers and body are checked
    // as received and not as the Scorer meant to send them.
    void requestOnTheWire() {
        queue(toolAnswer(goodInput));
        Scorer subject = scorer();
        awaitTask(subject.scoreJob(sampleJob()));
        const QJsonArray requests = m_claude->requests();
        QCOMPARE(requests.size(), 1);
        const QJsonObject request = requests[0].toObject();
        QCOMPARE(request["method"].toString(), QStringLiteral("POST"));
        QCOMPARE(request["path"].toString(), QStringLiteral("/v1/messages"));
        QCOMPARE(request["headers"]["x-api-key"].toString(), QStringLiteral("sk-test"));
        QCOMPARE(request["headers"]["anthropic-version"].toString(), QStringLiteral("2023-06-01"));
        QCOMPARE(request["headers"]["content-type"].toString(), QStringLiteral("application/json"));

        const QJsonObject body = request["body"].toObject();
        QCOMPARE(body["model"].toString(), QStringLiteral("claude-haiku-4-5-20251001"));
        QCOMPARE(body["max_tokens"].toInt(), 400);
        const QJsonArray system = body["system"].toArray();
        QCOMPARE(system.size(), 1);
        QCOMPARE(system[0]["type"].toString(), QStringLiteral("text"));
        // Comparing the whole object also rejects any additional cache option.
        QCOMPARE(system[0]["cache_control"].toObject(), QJsonObject({{"type", "ephemeral"}}));
        // The documented prompt: the role, the guidance with the candidate's signals in it, a blank line,
        // then the candidate profile as written.
        const QString systemText = system[0]["text"].toString();
        QVERIFY(
            systemText.startsWith("You are a job-fit scorer for one specific candidate. You will receive one job "
                                  "posting at a time\nand must call the `score_job` tool exactly once.\n\n"
                                  "Scoring guidance:\n"));
        QVERIFY(systemText.contains("studio endpoint work and shipped AI apps are strong signals"));
        QVERIFY(systemText.endsWith("Never invent facts about the candidate.\n\n## Snapshot\n- Lives in Burbank."));
        QCOMPARE(body["tool_choice"].toObject(), QJsonObject({{"type", "tool"}, {"name", "score_job"}}));
        // The expected content comes from Scorer::userTurn itself, so this checks only that the
        // turn is sent as the single user message. Its wording is pinned down in userTurn_data.
        QCOMPARE(body["messages"].toArray(),
                 QJsonArray({QJsonObject{{"role", "user"}, {"content", Scorer::userTurn(sampleJob())}}}));
        // Only the count matters here; toolDefinition compares the tool's content.
        QCOMPARE(body["tools"].toArray().size(), 1);

        // The mock keeps the body's key order; the request must send them as documented.
        const QByteArray raw = m_claude->getRaw("/_mock/requests");
        // The raw bytes are needed because QJsonObject sorts its keys, which would hide the order
        // that was sent. Starting at the body keeps the search from matching anything ahead of it.
        qsizetype at = raw.indexOf("\"body\":{");
        for (const char* key :
             {"\"model\":", "\"max_tokens\":", "\"system\":", "\"tools\":", "\"tool_choice\":", "\"messages\":"}) {
            // Each search begins at the previous key's position. A key that is missing gives -1,
            // and so does one that occurs only earlier, so both fail the check below with the
            // key's name as the message.
            const qsizetype next = raw.indexOf(key, at);
            QVERIFY2(next > at, key);
            at = next;
        }
    }

    // Compares the tool's schema as parsed JSON: the order of object keys does not matter, but the
    // order within arrays such as "required" and "enum" does. The field estimated_comp_ok is a
    // property without being required, so an answer may leave it out.
    void toolDefinition() {
        // Only the body is built here, nothing is sent, so neither the key nor the base URL plays
        // a part.
        const QJsonObject body = QJsonDocument::fromJson(Scorer("k", candidate()).requestBody(sampleJob())).object();
        const QJsonObject expected = QJsonDocument::fromJson(R"j({
          "name": "score_job", "description": "Record the fit assessment for one job posting.",
          "input_schema": {"type": "object",
            "required": ["score", "fit_a", "fit_b", "verdict", "resume_variant", "reasons", "red_flags", "tailoring_tips"],
            "properties": {
              "score": {"type": "integer", "minimum": 0, "maximum": 100},
              "fit_a": {"type": "integer", "minimum": 0, "maximum": 100,
                        "description": "Fit against Framing A (IT support / sysadmin / AV)"},
              "fit_b": {"type": "integer", "minimum": 0, "maximum": 100,
                        "description": "Fit against Framing B (AI product builder / developer)"},
              "verdict": {"type": "string", "enum": ["apply", "maybe", "skip"]},
              "resume_variant": {"type": "string", "enum": ["it_support", "it_infra", "ai_builder"]},
              "reasons": {"type": "array", "maxItems": 3, "items": {"type": "string"}},
              "red_flags": {"type": "array", "maxItems": 3, "items": {"type": "string"}},
              "tailoring_tips": {"type": "array", "maxItems": 3, "items": {"type": "string"}},
              "estimated_comp_ok": {"type": "boolean"}}}})j")
                                         .object();
        QCOMPARE(body["tools"].toArray().first().toObject(), expected);
    }

    // Passes a marker word as the signals, so finding "SIGNALS are strong signals" proves that the
    // argument is inserted into the text and not a fixed phrase.
    void guidance() {
        const QString text = Scorer::scoringGuidance("SIGNALS");
        QVERIFY(
            text.startsWith("You are a job-fit scorer for one specific candidate. You will receive one job posting "
                            "at a time\nand must call the `score_job` tool exactly once.\n\nScoring guidance:\n"));
        for (const char* line :
             {"70–100: Strong match — the candidate could credibly apply and interview well. Use verdict \"apply\".",
              "50–69: Decent match with some gaps or unknowns. Use verdict \"maybe\".",
              "Below 50: Poor fit or hard disqualifiers (wrong field, requires credentials they lack). Use verdict "
              "\"skip\".",
              "SIGNALS are strong signals", "OVERALL", "do NOT lower the score", "TRUNCATED EXCERPT", "Adzuna",
              "absence of information is not information", "staffing-agency",
              "Never invent facts about the candidate."})
            QVERIFY2(text.contains(QString::fromUtf8(line)), line);
        // No line break may follow the last sentence: the request adds the blank line before the
        // candidate profile itself.
        QVERIFY(text.endsWith("Never invent facts about the candidate."));
    }

    // Qt Test calls this before userTurn and then runs userTurn once for each row. The expected
    // texts are complete, so a changed space or line break fails as well.
    void userTurn_data() {
        QTest::addColumn<ScoutJob>("job");
        QTest::addColumn<QString>("expected");
        // Two values change on their way into the text: 84999.5 becomes $85000, and 23:30 at seven
        // hours behind UTC is 06:30 on the next day, hence POSTED 2025-06-01.
        QTest::newRow("everything given")
            << sampleJob()
            << QString::fromUtf8(
                   "FRAMING_HINT: A\nTITLE: IT Support Lead\nCOMPANY: Harbor   EMPLOYER_TYPE: unknown\n"
                   "LOCATION: Pasadena, CA   REMOTE: no\nEMPLOYMENT: full_time   COMP: $85000–$110000/yr\n"
                   "POSTED: 2025-06-01   SOURCE: adzuna\nDESCRIPTION (full):\nLead a team of two.");
        // Leaves everything unset that has a fallback text: framing becomes "both", pay "not
        // listed", and place, employment and date "unknown". The company is set but empty and is
        // printed as nothing, which leaves the four blanks after its label: one from the label and
        // three from the separator.
        ScoutJob bare;
        bare.source = "jsearch";
        bare.title = "T";
        bare.company = "";
        bare.isRemote = true;
        QTest::newRow("missing values")
            << bare
            << QString::fromUtf8(
                   "FRAMING_HINT: both\nTITLE: T\nCOMPANY:    EMPLOYER_TYPE: unknown\n"
                   "LOCATION: unknown   REMOTE: yes\nEMPLOYMENT: unknown   COMP: not listed\n"
                   "POSTED: unknown   SOURCE: jsearch\nDESCRIPTION (none provided):\nNo description available");
        // Three blanks count as a given description: the heading says "full" and the blanks are
        // passed on untrimmed, unlike the empty description in the row above.
        ScoutJob spaces = bare;
        spaces.description = "   ";
        QTest::newRow("only spaces is a description")
            << spaces
            << QString::fromUtf8(
                   "FRAMING_HINT: both\nTITLE: T\nCOMPANY:    EMPLOYER_TYPE: unknown\n"
                   "LOCATION: unknown   REMOTE: yes\nEMPLOYMENT: unknown   COMP: not listed\n"
                   "POSTED: unknown   SOURCE: jsearch\nDESCRIPTION (full):\n   ");
    }

    void userTurn() {
        QFETCH(ScoutJob, job);
        QFETCH(QString, expected);
        QCOMPARE(Scorer::userTurn(job), expected);
    }

    // A description counts as cut off when it reaches 8000 characters or ends in an ellipsis. The
    // rows sit on both sides of each limit.
    void truncation_data() {
        QTest::addColumn<QString>("description");
        QTest::addColumn<bool>("truncated");
        QTest::newRow("8000 characters") << QString(8000, u'a') << true;
        // 7996 letters and three dots make 7999 characters, one short of the length limit, so only
        // the ending can make this row true.
        QTest::newRow("7999 ending in dots") << QString(7996, u'a') + "..." << true;
        QTest::newRow("7999 ending in a letter") << QString(7999, u'a') << false;
        // The ellipsis still counts when blanks and a line break follow it, and the single
        // character "…" is as good as three dots.
        QTest::newRow("ellipsis then blanks") << QString::fromUtf8("Join us…  \n") << true;
        QTest::newRow("two dots") << "Join us.." << false;
        // Each emoji takes two UTF-16 units in a QString, so this text has a size() of 16000 but
        // 8000 characters.
        QTest::newRow("8000 emoji are 8000 characters") << QString::fromUtf8("😀").repeated(8000) << true;
        // Here size() is exactly 8000 while there are only 4000 characters; a check on size()
        // would wrongly give true.
        QTest::newRow("4000 emoji are not") << QString::fromUtf8("😀").repeated(4000) << false;
    }

    // Checks the decision and its effect together: the heading that warns the model of an excerpt
    // must appear in the user turn exactly when looksTruncated says so.
    void truncation() {
        QFETCH(QString, description);
        QFETCH(bool, truncated);
        QCOMPARE(Scorer::looksTruncated(description), truncated);
        ScoutJob job = sampleJob();
        job.description = description;
        QCOMPARE(Scorer::userTurn(job).contains(
                     QString::fromUtf8("\nDESCRIPTION (TRUNCATED EXCERPT — the real posting is longer):\n")),
                 truncated);
    }

    // Covers which of the two limits are present, how amounts are rounded and what happens without
    // a period.
    void payText_data() {
        QTest::addColumn<std::optional<double>>("minimum");
        QTest::addColumn<std::optional<double>>("maximum");
        QTest::addColumn<std::optional<QString>>("period");
        QTest::addColumn<QString>("text");
        // A typed empty value, because a data row must be given exactly the column's type and
        // std::nullopt is a type of its own.
        const std::optional<double> none;
        // 36.4 is rounded down to 36, and a lone minimum is shown without a dash or a plus sign.
        QTest::newRow("hourly minimum only")
            << std::optional<double>(36.4) << none << std::optional<QString>("hour") << "$36/hr";
        QTest::newRow("range, half rounds up")
            << std::optional<double>(84999.5) << std::optional<double>(110000) << std::optional<QString>("year")
            << QString::fromUtf8("$85000–$110000/yr");
        // Without a period the amount is taken as yearly, so 90000 becomes "$90000/yr".
        QTest::newRow("maximum only, no period")
            << none << std::optional<double>(90000) << std::optional<QString>() << "$90000/yr";
        // A period alone is not enough: without any amount the text is "not listed".
        QTest::newRow("nothing") << none << none << std::optional<QString>("hour") << "not listed";
    }

    void payText() {
        QFETCH(std::optional<double>, minimum);
        QFETCH(std::optional<double>, maximum);
        QFETCH(std::optional<QString>, period);
        QFETCH(QString, text);
        // Only the three salary fields are set, which shows that the pay text needs nothing else
        // from the job.
        ScoutJob job;
        job.salaryMin = minimum;
        job.salaryMax = maximum;
        job.salaryPeriod = period;
        QCOMPARE(Scorer::payText(job), text);
    }

    // Scores the same job twice with one Scorer. Both requests carry an identical system prompt,
    // which is what lets the second one read it from the mock's cache.
    void scoresAndCountsTokens() {
        queue(toolAnswer(goodInput));
        queue(toolAnswer(goodInput));
        Scorer subject = scorer();
        const ScoringResult first = awaitTask(subject.scoreJob(sampleJob()));
        QCOMPARE(first.score.score, 78);
        // All four reasons come through; the schema's limit of three is not enforced on the
        // answer.
        QCOMPARE(first.score.reasons.size(), 4);
        QCOMPARE(first.score.resumeVariant, std::optional<QString>("it_infra"));
        QCOMPARE(first.score.compOk, std::optional<bool>(true));
        QVERIFY(first.inputTokens > 0);
        QVERIFY(first.outputTokens > 0);
        // The first request finds nothing cached, although requestOnTheWire sends the same system
        // prompt, so this relies on the reset in init() emptying the mock's cache too.
        QCOMPARE(first.cacheReadInputTokens, 0);
        const ScoringResult second = awaitTask(subject.scoreJob(sampleJob()));
        QVERIFY2(second.cacheReadInputTokens > 0, "the cached system prompt was not read back");
    }

    // Feeds response bodies straight to Scorer::readAnswer, without the network. Success and
    // failure share one outcome column, so a row can expect either.
    void answers_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("outcome");  // "score <n> <in>/<cached>/<written>/<out>" or the failure's text
        // The tool call is found behind a text block. The four different counts show that none is
        // mixed up: 10 input, 7 read from the cache, 40 written to it and 3 output.
        QTest::newRow("text first, then the tool") << QByteArray(R"({"content": [{"type": "text", "text": "ok"},
                 {"type": "tool_use", "name": "score_job", "input": {"score": 61, "verdict": "maybe"}}],
                 "usage": {"input_tokens": 10, "cache_read_input_tokens": 7, "cache_creation_input_tokens": 40,
                 "output_tokens": 3}})") << "score 61 10/7/40/3";
        // An answer without usage is still a valid score; only the token counts fall back to zero.
        QTest::newRow("no usage gives zeros")
            << QByteArray(
                   R"({"content": [{"type": "tool_use", "name": "score_job", "input": {"score": 5, "verdict": "skip"}}]})")
            << "score 5 0/0/0/0";
        // -4 becomes 0 and 99999999999 becomes 10000000. The count of written cache tokens is
        // absent here and becomes 0 as well.
        QTest::newRow("negative counts are 0, unbelievable ones the limit")
            << QByteArray(
                   R"({"content": [{"type": "tool_use", "name": "score_job", "input": {"score": 5, "verdict": "skip"}}],
                 "usage": {"input_tokens": -4, "cache_read_input_tokens": 99999999999, "output_tokens": 2}})")
            << "score 5 0/10000000/0/2";
        QTest::newRow("another tool only")
            << QByteArray(R"({"content": [{"type": "tool_use", "name": "grade_job", "input": {"score": 5}}]})")
            << "ScoringException: No score_job tool use in response";
        QTest::newRow("text only") << QByteArray(R"({"content": [{"type": "text", "text": "I think 70"}]})")
                                   << "ScoringException: No score_job tool use in response";
        // A missing content list is reported like a list without the tool, whereas content of the
        // wrong type, in the last row, is a format error.
        QTest::newRow("no content") << QByteArray(R"({"usage": {}})")
                                    << "ScoringException: No score_job tool use in response";
        QTest::newRow("input a list")
            << QByteArray(R"({"content": [{"type": "tool_use", "name": "score_job", "input": [70]}]})")
            << "FormatException: input: expected Map, got List";
        // Types are strict: "70" is not converted to a number, and the message names the field
        // together with the expected and the actual type.
        QTest::newRow("score a text")
            << QByteArray(
                   R"({"content": [{"type": "tool_use", "name": "score_job", "input": {"score": "70", "verdict": "apply"}}]})")
            << "FormatException: score: expected int, got String";
        QTest::newRow("usage count a text")
            << QByteArray(
                   R"({"content": [{"type": "tool_use", "name": "score_job", "input": {"score": 1, "verdict": "skip"}}],
                 "usage": {"input_tokens": "9"}})")
            << "FormatException: input_tokens: expected int, got String";
        QTest::newRow("content an object")
            << QByteArray(R"({"content": {}})") << "FormatException: content: expected List, got Map";
    }

    // Turns the result or the exception into one line of text and compares that. Since the failure
    // text begins with the exception's type, an error of the wrong kind fails the row too.
    void answers() {
        QFETCH(QByteArray, body);
        QFETCH(QString, outcome);
        QString actual;
        try {
            const ScoringResult result = Scorer::readAnswer(QString::fromUtf8(body));
            actual = QStringLiteral("score %1 %2/%3/%4/%5")
                         .arg(result.score.score)
                         .arg(result.inputTokens)
                         .arg(result.cacheReadInputTokens)
                         .arg(result.cacheCreationInputTokens)
                         .arg(result.outputTokens);
        } catch (const std::exception& error) {
            actual = displayTextOf(error);
        }
        QCOMPARE(actual, outcome);
    }

    // Goes through four kinds of failure with one Scorer, each with its own queued answer: an API
    // error, an answer without the tool call, a body that is not JSON, and no answer at all. The
    // call after each failure shows that the Scorer remains usable.
    void failuresOnTheWire() {
        // Two seconds keep the hanging request short, yet leave time for the three requests that
        // are answered.
        Scorer subject = scorer(2000ms);
        queue(R"({"preset": "unauthorized"})");
        const QString refused = failureOf<ScoringException>(subject.scoreJob(sampleJob()));
        // The opening brace shows that the API's own JSON error body is included in the message,
        // after the status.
        QVERIFY2(refused.startsWith("ScoringException: Claude API error 401: {"), qPrintable(refused));
        QVERIFY2(refused.contains("authentication_error"), qPrintable(refused));

        queue(R"({"content": [{"type": "text", "text": "no tool"}]})");
        QCOMPARE(failureOf<ScoringException>(subject.scoreJob(sampleJob())),
                 QStringLiteral("ScoringException: No score_job tool use in response"));

        // An HTML page in place of JSON, as a proxy might send it, has to surface as a format
        // error and not as a missing tool call.
        queue(R"({"raw_body": "<html>proxy</html>", "content_type": "text/html"})");
        QVERIFY(failureOf<FormatException>(subject.scoreJob(sampleJob())).startsWith("FormatException: Invalid JSON"));

        queue(R"({"hang": true})");
        QVERIFY(failureOf<TimeoutException>(subject.scoreJob(sampleJob())).startsWith("TimeoutException: "));
        QCOMPARE(m_claude->requests().size(), 4);  // one request each, nothing retried
    }

    // The variable is changed while the test runs, so defaultBaseUrl() must read it on each call
    // and not remember the first value.
    void baseUrlFromEnvironment() {
        // Clears a value inherited from the shell, which would otherwise hide the built-in
        // address.
        qunsetenv("ANTHROPIC_BASE_URL");
        QCOMPARE(Scorer::defaultBaseUrl(), QUrl("https://api.anthropic.com"));
        qputenv("ANTHROPIC_BASE_URL", m_claude->url().toString().toUtf8());
        QCOMPARE(Scorer::defaultBaseUrl(), m_claude->url());
        queue(toolAnswer(goodInput));
        // No URL is passed, so the constructor has to take it from the environment; the queued
        // score of 78 shows that the request reached the mock.
        Scorer fromEnvironment("sk-env", candidate());
        QCOMPARE(awaitTask(fromEnvironment.scoreJob(sampleJob())).score.score, 78);
        qunsetenv("ANTHROPIC_BASE_URL");
    }
};

// Runs without a GUI but with a core application object, which the network classes and event loops
// need.
QTEST_GUILESS_MAIN(ScorerTest)
#include "scorer_test.moc"
