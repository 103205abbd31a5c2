/*
 * Puts one job and the candidate's profile into a Messages API request and reads the score back
 * from the tool call in the answer. scoreJob drives the path: requestBody joins the system prompt,
 * the user turn and the tool definition, HttpExchange sends them, and readAnswer decodes a 200
 * body. One Scorer can serve many jobs in turn; they share its network client and a system prompt
 * that does not depend on the job.
 */
#include "services/scout/scorer.h"

#include <QJsonArray>
#include <QStringList>
#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

#include "models/json_read.h"
#include "services/scout/score_job_tool.h"
#include "services/scout/scout_errors.h"
#include "services/scout/scout_http.h"
#include "services/scout/scout_text.h"

namespace {

std::string utf8(const QString& text) {
    return text.toStdString();
}

QString orUnknown(const std::optional<QString>& value) {
    return value ? *value : QStringLiteral("unknown");
}

// Halves round upwards; written without separators.
QString wholeDollars(double amount) {
    // The cast to an integer matters: QString::number would write the double 1250000 as
    // "1.25e+06".
    return QString::number(static_cast<qint64>(std::floor(amount + 0.5)));
}

QString descriptionHeading(const std::optional<QString>& description) {
    if (!description || description->isEmpty()) return QStringLiteral("DESCRIPTION (none provided)");
    // The scoring guidance tells the model to look for the words TRUNCATED EXCERPT, so the heading
    // and the guidance must change together.
    if (Scorer::looksTruncated(*description))
        return QStringLiteral("DESCRIPTION (TRUNCATED EXCERPT — the real posting is longer)");
    return QStringLiteral("DESCRIPTION (full)");
}

}  // namespace

QUrl Scorer::defaultBaseUrl() {
    return HttpExchange::addressFromEnvironment("ANTHROPIC_BASE_URL", "https://api.anthropic.com");
}

Scorer::Scorer(QString apiKey, CandidateSetting candidate, QUrl baseUrl, std::chrono::milliseconds timeout)
    : m_apiKey(std::move(apiKey)),
      m_candidate(std::move(candidate)),
      m_baseUrl(std::move(baseUrl)),
      m_timeout(timeout),
      m_client(std::make_unique<QNetworkAccessManager>()) {}

QString Scorer::scoringGuidance(const QString& strongestSignals) {
    // The three score bands meet without a gap, and their verdicts must be values of the `verdict`
    // enum in ScoreJobTool. %1 takes the candidate's strongest signals; another percent sign
    // followed by a digit in this text would be read as a placeholder too.
    return QStringLiteral(
               "You are a job-fit scorer for one specific candidate. You will receive one job posting at a time\n"
               "and must call the `score_job` tool exactly once.\n"
               "\n"
               "Scoring guidance:\n"
               "- Score OVERALL fit from the candidate's full background, transferable skills and career trajectory, "
               "not from exact keyword matches.\n"
               "- 70–100: Strong match — the candidate could credibly apply and interview well. Use verdict "
               "\"apply\".\n"
               "- 50–69: Decent match with some gaps or unknowns. Use verdict \"maybe\".\n"
               "- Below 50: Poor fit or hard disqualifiers (wrong field, requires credentials they lack). Use verdict "
               "\"skip\".\n"
               "- Value adjacent and transferable experience: %1 are strong signals even when the exact title does "
               "not match.\n"
               "- When the pay is unlisted, do NOT lower the score.\n"
               "- The description may be marked as a TRUNCATED EXCERPT: some sources (Adzuna in particular) return "
               "only about the first 500 characters of a posting, mostly company boilerplate. With that marker, judge "
               "on title, employer, location and pay; do not take missing requirements as evidence of poor fit — "
               "absence of information is not information. Prefer \"maybe\" over \"skip\" when the title is plausibly "
               "relevant but the excerpt is too thin, and say in `reasons` that the posting text was incomplete.\n"
               "- A staffing-agency repost with no end client named is worth noting but should not be "
               "over-penalised.\n"
               "- Weigh what the role spends its days doing, not just the title.\n"
               "\n"
               "Write `reasons` and `tailoring_tips` as short, concrete phrases the candidate can act on in under a "
               "minute of reading. Never invent facts about the candidate.")
        .arg(strongestSignals);
}

QString Scorer::systemPrompt() const {
    return scoringGuidance(m_candidate.strongestSignals) + QStringLiteral("\n\n") + m_candidate.candidateProfile;
}

bool Scorer::looksTruncated(const QString& description) {
    // Trailing white space goes first, so "and more... " still counts as ending in dots. The
    // length test uses the untrimmed text and catches descriptions that were cut at
    // descriptionLimit without an ellipsis.
    QString end = description;
    while (!end.isEmpty() && end.back().isSpace()) end.chop(1);
    return end.endsWith(QStringLiteral("…")) || end.endsWith(QStringLiteral("...")) ||
           ScoutText::characterCount(description) >= ScoutText::descriptionLimit;
}

QString Scorer::payText(const ScoutJob& job) {
    if (!job.salaryMin && !job.salaryMax) return QStringLiteral("not listed");
    // Every period other than "hour", an unset one included, is written as yearly: 85000 to 110000
    // without a period gives "$85000–$110000/yr".
    const QString suffix = job.salaryPeriod == QStringLiteral("hour") ? QStringLiteral("/hr") : QStringLiteral("/yr");
    if (job.salaryMin && job.salaryMax)
        return u'$' + wholeDollars(*job.salaryMin) + QStringLiteral("–$") + wholeDollars(*job.salaryMax) + suffix;
    // Exactly one bound is set when control gets here, so the one dereferenced exists. A maximum
    // of 36 per hour without a minimum gives "$36/hr".
    return u'$' + wholeDollars(job.salaryMin ? *job.salaryMin : *job.salaryMax) + suffix;
}

QString Scorer::userTurn(const ScoutJob& job) {
    const QString gap = QStringLiteral("   ");
    // An empty description is treated like a missing one, as in descriptionHeading, so the heading
    // and the text below it agree.
    const bool described = job.description && !job.description->isEmpty();
    const QStringList lines{
        QStringLiteral("FRAMING_HINT: ") + job.framing.value_or(QStringLiteral("both")),
        QStringLiteral("TITLE: ") + job.title,
        QStringLiteral("COMPANY: ") + orUnknown(job.company) + gap + QStringLiteral("EMPLOYER_TYPE: ") +
            orUnknown(job.employerType),
        QStringLiteral("LOCATION: ") + orUnknown(job.locationText) + gap + QStringLiteral("REMOTE: ") +
            (job.isRemote ? QStringLiteral("yes") : QStringLiteral("no")),
        QStringLiteral("EMPLOYMENT: ") + orUnknown(job.employmentType) + gap + QStringLiteral("COMP: ") + payText(job),
        QStringLiteral("POSTED: ") +
            (job.postedAt ? ScoutText::utcTimestamp(*job.postedAt).left(10) : QStringLiteral("unknown")) + gap +
            QStringLiteral("SOURCE: ") + job.source,
        descriptionHeading(job.description) + u':',
        described ? *job.description : QStringLiteral("No description available"),
    };
    return lines.join(u'\n');
}

QByteArray Scorer::requestBody(const ScoutJob& job) const {
    using nlohmann::ordered_json;
    // The system prompt is sent as a text block rather than a plain string because cache_control
    // is attached to a block.
    ordered_json system = ordered_json::object();
    system["type"] = "text";
    system["text"] = utf8(systemPrompt());
    // Marks the prefix up to this block for caching. The tool definition and the system text are
    // the same for each job of a Scorer, while the job itself comes later in the message, so
    // following requests may reuse the prefix. Text that varies by job would spoil that if it were
    // put into the system prompt.
    system["cache_control"] = ordered_json{{"type", "ephemeral"}};
    ordered_json message = ordered_json::object();
    message["role"] = "user";
    message["content"] = utf8(userTurn(job));
    // Naming the tool obliges the model to call it instead of answering in prose; readAnswer
    // accepts no other form.
    ordered_json toolChoice = ordered_json::object();
    toolChoice["type"] = "tool";
    toolChoice["name"] = "score_job";

    ordered_json body = ordered_json::object();
    body["model"] = model;
    body["max_tokens"] = maxTokens;
    body["system"] = ordered_json::array({system});
    body["tools"] = ordered_json::array({ScoreJobTool::definition()});
    body["tool_choice"] = toolChoice;
    body["messages"] = ordered_json::array({message});
    // Compact output with non-ASCII characters kept as UTF-8. The replace handler puts a
    // substitute character where the text is not valid UTF-8; the default handler would throw.
    return QByteArray::fromStdString(body.dump(-1, ' ', false, ordered_json::error_handler_t::replace));
}

namespace {

qint64 boundedTokens(const QJsonObject& usage, const QString& key) {
    // The clamp bounds what one answer can add to the run's totals in ScoutService: a reported
    // 12'000'000 counts as 10'000'000 and -5 as 0.
    return std::clamp<qint64>(JsonRead::integer(usage, key, 0), 0, Scorer::tokenLimitPerCall);
}

}  // namespace

ScoringResult Scorer::readAnswer(const QString& body) {
    const QJsonObject answer = JsonRead::asObject(HttpExchange::parseJson(body), QStringLiteral("answer"));
    const QJsonObject usage = JsonRead::object(answer, QStringLiteral("usage"));
    const QJsonArray content = JsonRead::array(answer, QStringLiteral("content"));
    for (const QJsonValue& block : content) {
        // toObject gives an empty object for a block of another JSON type, so such a block is
        // passed over like a text block. The first matching tool call decides the result, and
        // later ones are not looked at.
        const QJsonObject item = block.toObject();
        if (item.value(QStringLiteral("type")) != QStringLiteral("tool_use") ||
            item.value(QStringLiteral("name")) != QStringLiteral("score_job"))
            continue;
        ScoringResult result;
        result.score =
            ScoutScore::fromToolUse(JsonRead::asObject(item.value(QStringLiteral("input")), QStringLiteral("input")));
        result.inputTokens = boundedTokens(usage, QStringLiteral("input_tokens"));
        result.cacheReadInputTokens = boundedTokens(usage, QStringLiteral("cache_read_input_tokens"));
        result.cacheCreationInputTokens = boundedTokens(usage, QStringLiteral("cache_creation_input_tokens"));
        result.outputTokens = boundedTokens(usage, QStringLiteral("output_tokens"));
        return result;
    }
    // Reached when the content is empty or holds no call of this tool, for example an answer of
    // text alone.
    throw ScoringException(QStringLiteral("No score_job tool use in response"));
}

// The job is taken by value so that it stays valid in the coroutine for as long as the request is
// pending.
QCoro::Task<ScoringResult> Scorer::scoreJob(ScoutJob job) {
    HttpExchange::Request request =
        ScoutHttp::request("POST", HttpExchange::address(m_baseUrl, QStringLiteral("/v1/messages")), m_timeout);
    request.headers = {{QByteArrayLiteral("x-api-key"), m_apiKey.toUtf8()},
                       {QByteArrayLiteral("anthropic-version"), QByteArrayLiteral("2023-06-01")},
                       {QByteArrayLiteral("content-type"), QByteArrayLiteral("application/json")}};
    request.body = requestBody(job);
    const HttpExchange::Answer answer = co_await HttpExchange::send(*m_client, std::move(request));
    // The exception carries the complete answer body, so the service's own explanation appears in
    // the scoring error that ScoutService logs.
    if (answer.status != 200)
        throw ScoringException(QStringLiteral("Claude API error %1: %2").arg(answer.status).arg(answer.body));
    co_return readAnswer(answer.body);
}
