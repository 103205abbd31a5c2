#pragma once

#include <qcoro/qcorotask.h>
#include <QByteArray>
#include <QNetworkAccessManager>
#include <QString>
#include <QUrl>
#include <chrono>
#include <memory>

#include "models/scout_job.h"
#include "models/scout_score.h"
#include "services/scout/candidate_setting.h"

struct ScoringResult {
    ScoutScore score;
    qint64 inputTokens = 0;
    qint64 cacheReadInputTokens = 0;
    qint64 cacheCreationInputTokens = 0;
    qint64 outputTokens = 0;
};

// Asks a Claude model, through the Messages API, how well one job fits the candidate; the model
// must answer by calling the `score_job` tool. One request per job, never retried.
class Scorer {
public:
    static constexpr const char* model = "claude-haiku-4-5-20251001";
    static constexpr int maxTokens = 400;
    // An answer's token figure above this is not believed: no model has a context window near it.
    static constexpr qint64 tokenLimitPerCall = 10'000'000;
    // A 400-token tool answer normally takes a few seconds; a minute covers a busy service without
    // letting one stalled request hold the whole run.
    static constexpr std::chrono::milliseconds defaultTimeout{60'000};

    // ANTHROPIC_BASE_URL when set, else https://api.anthropic.com.
    static QUrl defaultBaseUrl();

    Scorer(QString apiKey, CandidateSetting candidate, QUrl baseUrl = defaultBaseUrl(),
           std::chrono::milliseconds timeout = defaultTimeout);

    // Fails with ScoringException, or with a transport or decoding failure passed on unchanged.
    QCoro::Task<ScoringResult> scoreJob(ScoutJob job);

    // The guidance, a blank line, then the candidate profile.
    QString systemPrompt() const;
    QByteArray requestBody(const ScoutJob& job) const;

    static QString scoringGuidance(const QString& strongestSignals);
    static QString userTurn(const ScoutJob& job);
    // "not listed", "$36/hr", "$85000–$110000/yr"
    static QString payText(const ScoutJob& job);
    static bool looksTruncated(const QString& description);
    // The score and token counts of a 200 answer. A count that is not an integer fails the answer;
    // a negative one counts as 0, one above tokenLimitPerCall as the limit.
    static ScoringResult readAnswer(const QString& body);

private:
    QString m_apiKey;
    CandidateSetting m_candidate;
    QUrl m_baseUrl;
    std::chrono::milliseconds m_timeout;
    std::unique_ptr<QNetworkAccessManager> m_client;
};
