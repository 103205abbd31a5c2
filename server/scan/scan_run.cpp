/*
 * Takes one scan from the loaded configuration to the stored run, reporting each stage through
 * ScanState. Mail is fetched, cut down to the unseen messages and classified; the job links found
 * are then fetched and graded, and two filters follow before the run is stored. Conditions that
 * end the scan early are thrown and reach run_scan, which turns each into a finish call, so the
 * state becomes idle on every path. The launcher runs all this on a detached thread that holds the
 * state by reference, so the state must outlive the scan.
 */
#include "scan_run.h"

#include <iostream>
#include <memory>
#include <set>
#include <stdexcept>
#include <thread>

#include "engine/mail/email_fetcher.h"
#include "engine/model/anthropic_client.h"
#include "engine/model/prompts.h"
#include "engine/resume/resume_parser.h"
#include "engine/store/config_manager.h"
#include "engine/store/state_manager.h"
#include "engine/text/utf8.h"
#include "engine/web/jd_fetcher.h"

namespace quillory::scan {
namespace {

// A failure that ends the scan with its message as the error.
struct ScanFailure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Length is measured by utf8::length, not in bytes, and the ellipsis comes on top of the limit:
// with a limit of 60, an address of 60 stays whole and one of 75 becomes its first 60 plus the
// ellipsis.
std::string shortened(const std::string& address, size_t limit) {
    if (utf8::length(address) <= limit) return address;
    return utf8::prefix(address, limit) + "\u2026";
}

// The two minimums go to the classifier and again to the salary recheck after enrichment, so both
// passes judge by the same numbers.
prompts::Targets targets_of(const json& config) {
    prompts::Targets targets;
    targets.min_hourly = json_util::number_or(config["salary"], "min_hourly", 50.0);
    targets.min_annual = json_util::number_or(config["salary"], "min_annual", 100000.0);
    targets.location_city = json_util::string_or(config["location"], "city");
    targets.location_state = json_util::string_or(config["location"], "state");
    targets.location_range = static_cast<int>(json_util::int_or(config["location"], "range_miles", 25));
    return targets;
}

// Called only once there is unseen mail, so a scan that finds nothing new ends normally even
// without a resume.
std::string resume_summary_or_fail(const json& config) {
    auto path = config_manager::get_active_resume_path(config);
    if (path.empty())
        throw ScanFailure(
            "No active resume configured. Please add your resume in Settings \u2192 Resumes before scanning.");
    auto summary = resume_parser::build_resume_summary(path);
    if (!summary)
        throw ScanFailure("Resume could not be read: " + path +
                          "\nPlease remove and re-add your resume in Settings \u2192 Resumes.");
    return *summary;
}

// Fetches and grades the descriptions behind the listed jobs; the listings come back graded.
json fetch_and_grade_jobs(ScanState& state, const json& job_listings, const std::string& api_key,
                          const std::string& summary, const ScanOptions& options,
                          const std::shared_ptr<model_usage::Meter>& usage) {
    // With no links the listings go back ungraded, before any client is created.
    auto links = distinct_job_links(job_listings);
    if (links.empty()) return job_listings;
    auto total = links.size();
    state.set_progress("Fetching " + std::to_string(total) + " job description(s)\u2026");
    size_t tried = 0;
    auto pages = jd_fetcher::fetch_jd_texts(
        links, static_cast<int>(total),
        [&](const std::string& address) {
            ++tried;
            state.set_progress("Fetching JD " + std::to_string(tried) + "/" + std::to_string(total) + ": " +
                               shortened(address, 60));
        },
        options.page_timeout, options.page_pause);
    // When no page gave any text the scan goes on with the listings as the e-mails described them;
    // this is not a failure.
    if (pages.texts.empty()) return job_listings;
    state.set_progress("Enriching " + std::to_string(pages.texts.size()) +
                       " job description(s) with resume match\u2026");
    // The client writes to the scan's own meter, so the total stored at the end covers grading as
    // well as classification.
    anthropic_client::Client client(api_key, {anthropic_client::base_url(), options.retry.request_timeout, usage});
    return email_classifier::enrich_job_listings(client, job_listings, pages.texts, summary, pages.resolved,
                                                 [&](const std::string& line) { state.set_progress(line); });
}

// No errors gives none rather than an empty string, so finish records a null error. Two errors "a"
// and "b" become one text with a line break between them.
std::optional<std::string> account_errors(const std::vector<std::string>& errors) {
    if (errors.empty()) return std::nullopt;
    std::string joined;
    for (auto& line : errors) joined += (joined.empty() ? "" : "\n") + line;
    return joined;
}

// Either calls finish itself or throws for run_scan to report. The key and account checks come
// before any network use.
void scan(ScanState& state, const ScanOptions& options) {
    auto config = config_manager::load();
    auto api_key = json_util::string_or(config, "anthropic_api_key");
    if (api_key.empty()) throw ScanFailure("Anthropic API key is not configured.");
    auto accounts = config_manager::get_enabled_accounts(config);
    if (accounts.empty()) throw ScanFailure("No email accounts are enabled.");
    const json& settings = config["scan"];

    state.set_progress("Connecting to email accounts\u2026");
    auto fetched = email_fetcher::fetch_emails(
        accounts, static_cast<int>(json_util::int_or(settings, "hours_back", 48)),
        static_cast<int>(json_util::int_or(settings, "max_per_account", 100)),
        [&](const std::string& line) { state.set_progress(line); }, options.imap_timeout);
    // A failed account does not stop the others, but the user must hear about it.
    auto errors = account_errors(fetched.errors);

    // This exact list is marked as seen at the end, so whatever is classified and whatever is
    // marked stay the same set.
    auto unseen = state_manager::filter_unseen(fetched.emails);
    state.set_progress("Found " + std::to_string(unseen.size()) + " new email(s) to classify.");
    // The account errors are passed here too: if one account failed and the others had nothing
    // new, the user still sees the failure.
    if (unseen.empty()) return state.finish("Done \u2014 no new emails found.", errors);

    auto summary = resume_summary_or_fail(config);
    auto sensitivity = json_util::string_or(settings, "match_sensitivity", "balanced");
    auto targets = targets_of(config);
    // Every call of the scan counts, the ones whose answers were then of no use too.
    auto usage = std::make_shared<model_usage::Meter>();
    auto batch = email_classifier::classify_batch(
        unseen, api_key, summary, targets, [&](const std::string& line) { state.set_progress(line); },
        state_manager::get_all_corrections(), sensitivity, options.retry, usage);

    auto graded = fetch_and_grade_jobs(state, batch.job_listings, api_key, summary, options, usage);
    // The recheck and the score filter each take the listings and the irrelevant entries and
    // return both, so the second has to start from the first one's result, not from the batch.
    auto rechecked = email_classifier::recheck_salaries_after_enrichment(graded, batch.irrelevant, targets.min_hourly,
                                                                         targets.min_annual);
    auto filtered =
        email_classifier::apply_match_score_filter(rechecked.job_listings, rechecked.irrelevant, sensitivity);

    // Marks all unseen mail, the irrelevant included, so none of it is classified again. An
    // exception in an earlier step skips this call, which leaves the mail for the next scan.
    state_manager::store_run_and_mark_seen(unseen, batch.interviews, filtered.job_listings, batch.rejections,
                                           filtered.irrelevant,
                                           state_manager::RunUsage{email_classifier::kModel, usage->total()});
    // Irrelevant entries are left out of the sum: 2 interviews, 5 listings and 1 rejection read as
    // 8 relevant e-mails.
    auto i = batch.interviews.size(), j = filtered.job_listings.size(), r = batch.rejections.size();
    state.finish("Done \u2014 " + std::to_string(i + j + r) + " relevant email(s): " + std::to_string(i) +
                     " interview(s), " + std::to_string(j) + " listing(s), " + std::to_string(r) + " rejection(s).",
                 errors);
}

}  // namespace

std::vector<std::string> distinct_job_links(const json& job_listings) {
    std::vector<std::string> links;
    std::set<std::string> seen;
    if (!job_listings.is_array()) return links;
    for (auto& email : job_listings) {
        // An entry without a classification yields a null value, which fails the array test below
        // and is skipped.
        auto jobs = email.is_object() && email.contains("classification")
                        ? email["classification"].value("jobs", json())
                        : json();
        if (!jobs.is_array()) continue;
        for (auto& job : jobs) {
            auto link = email_classifier::fetchable_link(email, job);
            // The set finds repeats while the vector keeps the order: links A, B, A come back as
            // A, B.
            if (link && seen.insert(*link).second) links.push_back(*link);
        }
    }
    return links;
}

void run_scan(ScanState& state, const ScanOptions& options) {
    try {
        scan(state, options);
    } catch (const anthropic_client::InsufficientCreditsError& e) {
        // Handlers are tried in order, so the credits case stands before the general one to keep
        // its own progress line.
        state.finish("Scan stopped \u2014 API credits exhausted.", std::string(e.what()));
    } catch (const std::exception& e) {
        std::cerr << "[SCAN] Error: " << e.what() << std::endl;
        state.finish("Error: " + std::string(e.what()), std::string(e.what()));
    } catch (...) {
        // An exception leaving a detached thread would end the whole process, so this last handler
        // has to catch everything.
        state.finish("Error: unexpected failure", std::string("unexpected failure"));
    }
}

void launch_scan_thread(ScanState& state, ScanOptions options) {
    // The options are copied because the caller's may be gone before the thread reads them.
    std::thread([&state, options] { run_scan(state, options); }).detach();
}

}  // namespace quillory::scan
