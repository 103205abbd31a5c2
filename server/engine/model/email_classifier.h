#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/model/anthropic_client.h"
#include "engine/model/prompts.h"
#include "engine/text/json_util.h"

// A scan uses this module in four steps: classify_batch; enrich_job_listings with a Client made from
// the same key, when job descriptions were fetched; recheck_salaries_after_enrichment; and
// apply_match_score_filter. Only InsufficientCreditsError leaves classify_batch, and it ends the scan.
namespace quillory::email_classifier {

inline constexpr const char* kModel = "claude-haiku-4-5-20251001";
inline constexpr int kClassificationMaxTokens = 2048;
inline constexpr int kEnrichmentMaxTokens = 512;
inline constexpr size_t kLogSubjectLimit = 60;
inline constexpr size_t kProgressSubjectLimit = 50;
inline constexpr size_t kFailureTextLimit = 80;

using InsufficientCreditsError = anthropic_client::InsufficientCreditsError;
using Progress = std::function<void(const std::string&)>;
using Sleep = std::function<void(std::chrono::milliseconds)>;

// How a classification survives transient failures. One attempt more than there are waits.
struct RetryPolicy {
    std::vector<std::chrono::milliseconds> waits{std::chrono::seconds(2), std::chrono::seconds(4)};
    // A rate-limited answer's retry-after lengthens the next wait, up to this much.
    std::chrono::milliseconds longest_server_wait{std::chrono::seconds(60)};
    std::chrono::milliseconds request_timeout = anthropic_client::kDefaultTimeout;
    Sleep sleep;  // empty: the calling thread sleeps
};

// The four lists of a batch, each sorted by priority.
struct BatchResult {
    json interviews = json::array();
    json job_listings = json::array();
    json rejections = json::array();
    json irrelevant = json::array();
};

// Job listings and irrelevant emails after a filter moved some listings over.
struct Listings {
    json job_listings = json::array();
    json irrelevant = json::array();
};

// The classification used when the model gives no usable answer.
json fallback_classification(const std::string& summary = "Classification unavailable — review manually");

// Drops a surrounding ``` fence (with or without a language tag) from a model answer.
std::string strip_code_fence(std::string text);

// The Messages API request of a classification: the system text as one cacheable block.
json classification_request(const std::string& system_text, const json& email);

// The Messages API request grading one job's description against the resume.
json enrichment_request(const std::string& system_text, const json& job, const std::string& description);

// The email record with `classification` set, its jobs' links kept only when the email held them;
// throws InsufficientCreditsError only.
json classify_email(const anthropic_client::Client& client, const json& email, const std::string& system_text,
                    const RetryPolicy& retry = {});

// Classifies every email, applies the salary guard and the resume-match rule, and sorts them.
BatchResult classify_batch(const json& emails, const std::string& api_key, const std::string& resume_summary,
                           const prompts::Targets& targets, const Progress& progress, const json& corrections,
                           const std::string& match_sensitivity = "balanced", const RetryPolicy& retry = {},
                           std::shared_ptr<model_usage::Meter> usage = nullptr);

// Appends one classified email to the list its category (and guards) choose.
void place_by_category(BatchResult& result, json email, const std::string& match_sensitivity);

// Stable sort by `priority`; missing, null or non-numeric priorities count as 4.
void sort_by_priority(json& emails);

// The address a scan may fetch for a job: its link, normalised as the link extractor does, when that
// is one of the links extracted from the job's own email. The model may not send the scan anywhere else.
std::optional<std::string> fetchable_link(const json& email, const json& job);

// A job's link is stored only as the email's own link (fetchable_link); a link the email never held is
// dropped, since the app offers a stored link as the job's "Apply" address.
void keep_own_links(json& classification, const json& email);

// Grades every job whose description was fetched against the resume. `jd_texts` and `resolved_urls`
// are keyed by the job's fetchable link; a job without one is left ungraded.
json enrich_job_listings(const anthropic_client::Client& client, const json& job_listing_emails,
                         const std::map<std::string, std::string>& jd_texts, const std::string& resume_summary,
                         const std::map<std::string, std::string>& resolved_urls, const Progress& progress);

// Folds one grading answer into its job (and, for a one-job email, into the classification).
void apply_grading(json& job, json& classification, size_t job_count, json answer);

int match_score_threshold(const std::string& match_sensitivity);

// Drops jobs scored below the sensitivity's threshold; an email left without jobs becomes irrelevant.
Listings apply_match_score_filter(json job_listings, json irrelevant, const std::string& match_sensitivity);

// After enrichment: jobs whose description states pay explicitly below the minimum get salary_ok false;
// a listing left without any acceptable job becomes irrelevant.
Listings recheck_salaries_after_enrichment(json job_listings, json irrelevant, double min_hourly, double min_annual);

}  // namespace quillory::email_classifier
