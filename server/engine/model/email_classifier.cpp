/*
 * Sends emails to the Messages API one at a time and sorts the answers into interviews, job
 * listings, rejections and irrelevant mail. classify_batch builds one client and one system text,
 * then passes each email through classify_email, the salary guard and place_by_category, and
 * finally sorts the four lists by priority. enrich_job_listings later grades single jobs against
 * fetched descriptions. The two functions that return Listings then move emails to the irrelevant
 * list, judging by the match_score, salary and jd_fetched that apply_grading writes, so they have
 * an effect on graded jobs only after enrichment. Results travel inside the email's own JSON under
 * "classification"; nothing is kept between calls.
 */
#include "engine/model/email_classifier.h"

#include <algorithm>
#include <charconv>
#include <iostream>
#include <thread>

#include "engine/mail/links.h"
#include "engine/model/model_answers.h"
#include "engine/model/salary.h"
#include "engine/text/utf8.h"

namespace quillory::email_classifier {
namespace {

namespace api = anthropic_client;

// Resets the stream's error state after each line, because a stream that has failed once drops all
// later output until it is cleared.
void log_line(const std::string& line) {
    std::cerr << line << std::endl;
    std::cerr.clear();
}

// Goes through the UTF-8 helper rather than substr, which counts bytes and could split a
// multi-byte character.
std::string cut(const std::string& text, size_t limit) {
    return utf8::prefix(text, limit);
}

// Values in log lines read as the model's booleans and nulls are usually written in these logs.
std::string log_value(const json& object, const char* key) {
    if (!object.is_object() || !object.contains(key) || object[key].is_null()) return "None";
    const json& value = object[key];
    if (value.is_boolean()) return value.get<bool>() ? "True" : "False";
    if (value.is_string()) return value.get<std::string>();
    return json_util::dump_compact(value);
}

// Failure texts are logged and kept in the fallback's summary; a parser's own text can quote the answer,
// which may echo the resume.
std::string failure_text(const std::exception& failure) {
    if (auto* not_json = dynamic_cast<const json::parse_error*>(&failure))
        return "the answer is not JSON (at byte " + std::to_string(not_json->byte) + ")";
    return failure.what();
}

// Names the failure by its class for the log. The four API errors each derive directly from
// std::runtime_error, so none of these casts can match another's type; json::exception also covers
// parse errors.
std::string failure_kind(const std::exception& failure) {
    if (dynamic_cast<const api::InsufficientCreditsError*>(&failure)) return "InsufficientCreditsError";
    if (dynamic_cast<const api::ApiError*>(&failure)) return "ApiError";
    if (dynamic_cast<const api::ConnectionError*>(&failure)) return "ConnectionError";
    if (dynamic_cast<const api::ResponseError*>(&failure)) return "ResponseError";
    if (dynamic_cast<const json::exception*>(&failure)) return "JsonError";
    return "Error";
}

// Whole seconds print without a fraction and others in the shortest exact form: 2000 ms gives "2",
// 1500 ms gives "1.5". 32 bytes is ample for the shortest form of a double.
std::string seconds_text(std::chrono::milliseconds wait) {
    if (wait.count() % 1000 == 0) return std::to_string(wait.count() / 1000);
    char buffer[32];
    auto end = std::to_chars(buffer, buffer + sizeof buffer, static_cast<double>(wait.count()) / 1000.0).ptr;
    return std::string(buffer, end);
}

// failed_attempt counts from 1, so the first failure uses waits[0]. It must not exceed
// waits.size(), or at() throws; classify_email keeps to that by not asking after its last attempt.
std::chrono::milliseconds wait_before_retry(const RetryPolicy& retry, size_t failed_attempt,
                                            const std::exception& failure) {
    auto wait = retry.waits.at(failed_attempt - 1);
    // Asking again before a rate limit's retry-after has passed only spends an attempt on a refusal.
    if (auto* refused = dynamic_cast<const api::ApiError*>(&failure); refused && refused->retry_after_seconds()) {
        auto asked = std::chrono::milliseconds(static_cast<long long>(*refused->retry_after_seconds() * 1000.0));
        // The cap limits only what the server asks for, not the policy's own wait. With a policy
        // wait of 2 s and a cap of 30 s, a request for 10 s gives 10 s, one for 90 s gives 30 s,
        // and one for 1 s leaves 2 s.
        wait = std::max(wait, std::min(asked, retry.longest_server_wait));
    }
    return wait;
}

// A sleep function set in the policy replaces the real one, so a caller can run the retry path
// without blocking the thread.
void pause(const RetryPolicy& retry, std::chrono::milliseconds wait) {
    if (retry.sleep)
        retry.sleep(wait);
    else
        std::this_thread::sleep_for(wait);
}

// Works on a copy, so the caller's email stays as it was; a classification already present is
// overwritten.
json with_classification(const json& email, json classification) {
    json result = email;
    result["classification"] = std::move(classification);
    return result;
}

// The ellipsis comes on top of the limit, so a shortened subject is longer than
// kProgressSubjectLimit by that one character.
std::string progress_subject(const std::string& subject) {
    if (utf8::length(subject) <= kProgressSubjectLimit) return subject;
    return cut(subject, kProgressSubjectLimit) + "…";
}

// false and null mean no; a missing key or any other value means yes.
bool is_no(const json& object, const char* key) {
    if (!object.is_object()) return false;
    auto it = object.find(key);
    return it != object.end() && (it->is_null() || (it->is_boolean() && !it->get<bool>()));
}

// Sort key of an email. A missing or non-numeric priority counts as 4, the same as
// fallback_classification gives, so such emails sort together with the unclassified ones.
double priority_of(const json& email) {
    auto classification = email.find("classification");
    if (classification == email.end() || !classification->is_object()) return 4.0;
    auto priority = classification->find("priority");
    if (priority == classification->end() || !priority->is_number()) return 4.0;
    return priority->get<double>();
}

// Returns a pointer into the email itself, so changes to the jobs land in the email. It must not
// be used once the email has been moved from. Null means there is no jobs array, which callers
// treat differently from a job that fails a check.
json* jobs_of(json& email) {
    auto classification = email.find("classification");
    if (classification == email.end() || !classification->is_object()) return nullptr;
    auto jobs = classification->find("jobs");
    if (jobs == classification->end() || !jobs->is_array()) return nullptr;
    return &*jobs;
}

std::string subject_for_log(const json& email) {
    return cut(json_util::string_or(email, "subject"), kLogSubjectLimit);
}

}  // namespace

// Stands in when no usable answer was obtained. It has the category IRRELEVANT, so
// place_by_category files the email as irrelevant, and the summary tells the reader why. The jobs
// array is present but empty, so code that loops over jobs finds nothing to do.
json fallback_classification(const std::string& summary) {
    return json{{"category", "IRRELEVANT"},  {"priority", 4},
                {"summary", summary},        {"action", "Open email manually"},
                {"company", nullptr},        {"role", nullptr},
                {"salary_mentioned", false}, {"salary_ok", true},
                {"resume_match", false},     {"jobs", json::array()}};
}

// Removes a Markdown fence around the answer: "```json", a line break, "{}", a line break and
// "```" becomes "{}". The whole first line goes, language tag included; an opening fence with no
// line break after it leaves an empty text. Fences count only at the very start and very end, so
// backticks inside the JSON are untouched.
std::string strip_code_fence(std::string text) {
    if (text.rfind("```", 0) == 0) {
        auto line_end = text.find('\n');
        text = line_end == std::string::npos ? std::string() : text.substr(line_end + 1);
    }
    if (text.size() >= 3 && text.compare(text.size() - 3, 3, "```") == 0) {
        text.resize(text.size() - 3);
        const char* blanks = " \t\r\n\f\v";
        auto first = text.find_first_not_of(blanks);
        text =
            first == std::string::npos ? std::string() : text.substr(first, text.find_last_not_of(blanks) - first + 1);
    }
    return text;
}

// The system text is the same for every email of a batch and is marked for prompt caching, so what
// differs per email belongs in the user message. Putting it in the system text would change the
// cached prefix with each request.
json classification_request(const std::string& system_text, const json& email) {
    return json{
        {"model", kModel},
        {"max_tokens", kClassificationMaxTokens},
        {"system",
         json::array({json{{"type", "text"}, {"text", system_text}, {"cache_control", json{{"type", "ephemeral"}}}}})},
        {"messages", json::array({json{{"role", "user"}, {"content", prompts::classifier_user_message(email)}}})}};
}

// Makes one attempt more than there are waits: two waits allow three attempts, and an empty list
// allows one. An answer that is not JSON ends in the fallback at once, while a wrong shape, an API
// error or a lost connection is retried. Apart from lack of credit, failures of the request or its
// answer do not reach the caller, who gets the email back with a fallback classification instead.
json classify_email(const api::Client& client, const json& email, const std::string& system_text,
                    const RetryPolicy& retry) {
    const std::string subject = subject_for_log(email);
    const json request = classification_request(system_text, email);
    const size_t attempts = retry.waits.size() + 1;
    std::string last_failure;
    for (size_t attempt = 1; attempt <= attempts; ++attempt) {
        try {
            std::string answer = api::first_text(client.create_message(request));
            // The answer itself stays out of the log: it can quote the resume.
            log_line("[CLASSIFIER] Response for '" + subject + "': " + std::to_string(answer.size()) + " bytes");
            answer = strip_code_fence(std::move(answer));
            json parsed;
            try {
                parsed = json::parse(answer);
            } catch (const json::parse_error& not_json) {
                log_line("[CLASSIFIER] JSON parse error for '" + subject + "': " + failure_text(not_json));
                return with_classification(email,
                                           fallback_classification("Could not parse AI response — review manually"));
            }
            // Valid JSON need not be an object: an answer of "[]" parses, and is rejected here.
            // The throw lands in the outer handler below, so unlike a parse error it uses up an
            // attempt and is retried.
            if (!parsed.is_object())
                throw api::ResponseError(std::string("the answer is JSON of the wrong shape: ") + parsed.type_name() +
                                         " instead of an object");
            auto checked = model_answers::check_classification(parsed);
            if (!checked.value) throw api::ResponseError("the answer is JSON of the wrong shape: " + checked.problem);
            // Runs before the classification is attached, so the links that later steps look up
            // are ones found in the email and not ones the model made up.
            keep_own_links(*checked.value, email);
            log_line("[CLASSIFIER] → category=" + log_value(*checked.value, "category") +
                     "  salary_ok=" + log_value(*checked.value, "salary_ok") +
                     "  resume_match=" + log_value(*checked.value, "resume_match"));
            return with_classification(email, std::move(*checked.value));
        } catch (const api::InsufficientCreditsError&) {
            // This handler has to stand before the one for std::exception, which would match the
            // same error. Leaving here also ends classify_batch, which does not catch it, so no
            // further emails are sent.
            throw;
        } catch (const std::exception& failure) {
            last_failure = failure_text(failure);
            // A credit refusal can also arrive as another exception type and be recognisable only
            // by its text. It is turned into the dedicated error here so that it is not retried
            // either.
            if (api::mentions_exhausted_credit(last_failure)) throw api::InsufficientCreditsError();
            log_line("[CLASSIFIER] Error (attempt " + std::to_string(attempt) + "/" + std::to_string(attempts) +
                     ") for '" + subject + "': " + failure_kind(failure) + ": " + last_failure);
            // After the last attempt there is nothing to wait for, so the loop ends and the
            // fallback follows.
            if (attempt < attempts) {
                auto wait = wait_before_retry(retry, attempt, failure);
                log_line("[CLASSIFIER] Retrying in " + seconds_text(wait) + "s…");
                pause(retry, wait);
            }
        }
    }
    log_line("[CLASSIFIER] All retries failed for '" + subject + "': " + last_failure);
    return with_classification(
        email, fallback_classification("Classification error: " + cut(last_failure, kFailureTextLimit)));
}

// Interviews and rejections are filed by category alone. A job listing must also pass salary_ok,
// and under "strict" or "balanced" resume_match too; null counts as no for both, a missing key as
// yes. So a listing with resume_match null goes to irrelevant under "balanced" but stays a listing
// under "broad". The reference points into the email, so everything read from it must be read
// before the move.
void place_by_category(BatchResult& result, json email, const std::string& match_sensitivity) {
    const json& classification = email["classification"];
    const std::string category = json_util::string_or(classification, "category");
    if (category == "INTERVIEW_REQUEST") {
        result.interviews.push_back(std::move(email));
    } else if (category == "REJECTION") {
        result.rejections.push_back(std::move(email));
    } else if (category != "JOB_LISTING" || is_no(classification, "salary_ok")) {
        result.irrelevant.push_back(std::move(email));
    } else if ((match_sensitivity == "strict" || match_sensitivity == "balanced") &&
               is_no(classification, "resume_match")) {
        log_line("[FILTER] resume_match=false, sensitivity=" + match_sensitivity + " → irrelevant: '" +
                 subject_for_log(email) + "'");
        result.irrelevant.push_back(std::move(email));
    } else {
        result.job_listings.push_back(std::move(email));
    }
}

// Lower numbers come first. The sort is stable, so emails of equal priority keep the order in
// which they were classified.
void sort_by_priority(json& emails) {
    if (!emails.is_array()) return;
    std::stable_sort(emails.begin(), emails.end(),
                     [](const json& a, const json& b) { return priority_of(a) < priority_of(b); });
}

// Classifies the emails one after another, sharing one client, and so one usage meter, and one
// system text. Entries that are not objects are skipped without a request, yet still count in the
// progress numbers and the total, so the four list sizes can add up to less than the total. If the
// credit runs out midway the exception leaves this function and the results gathered so far are
// not returned.
BatchResult classify_batch(const json& emails, const std::string& api_key, const std::string& resume_summary,
                           const prompts::Targets& targets, const Progress& progress, const json& corrections,
                           const std::string& match_sensitivity, const RetryPolicy& retry,
                           std::shared_ptr<model_usage::Meter> usage) {
    const api::Client client(api_key, api::Settings{api::base_url(), retry.request_timeout, std::move(usage)});
    const std::string system_text =
        prompts::classifier_system_text(resume_summary, targets, prompts::corrections_block(corrections));
    BatchResult result;
    const size_t total = emails.is_array() ? emails.size() : 0;
    for (size_t n = 1; n <= total; ++n) {
        const json& email = emails[n - 1];
        if (!email.is_object()) continue;
        if (progress)
            progress("Classifying [" + std::to_string(n) + "/" + std::to_string(total) +
                     "]: " + progress_subject(json_util::string_or(email, "subject")));
        json classified = classify_email(client, email, system_text, retry);
        // The guard works on the classification in place, so it has to come before the placement,
        // which picks the list from those fields and then moves the email away.
        salary::apply_salary_guard(classified["classification"], targets.min_annual);
        place_by_category(result, std::move(classified), match_sensitivity);
    }
    // Loops over pointers so that the lists in the result are sorted themselves, not copies of
    // them.
    for (json* list : {&result.interviews, &result.job_listings, &result.rejections, &result.irrelevant})
        sort_by_priority(*list);
    log_line("[CLASSIFIER] Batch done — " + std::to_string(total) +
             " emails: " + std::to_string(result.interviews.size()) + " interviews, " +
             std::to_string(result.job_listings.size()) + " listings, " + std::to_string(result.rejections.size()) +
             " rejections, " + std::to_string(result.irrelevant.size()) + " irrelevant");
    return result;
}

json enrichment_request(const std::string& system_text, const json& job, const std::string& description) {
    return json{
        {"model", kModel},
        {"max_tokens", kEnrichmentMaxTokens},
        {"system",
         json::array({json{{"type", "text"}, {"text", system_text}, {"cache_control", json{{"type", "ephemeral"}}}}})},
        {"messages", json::array({json{{"role", "user"},
                                       {"content", prompts::enrichment_user_message(
                                                       json_util::string_or(job, "title"),
                                                       json_util::string_or(job, "company"), description)}}})}};
}

// Copies a checked grading answer into the job. The answer is taken by value because its verdict
// may be blanked first. job_count is the number of entries in the email's jobs array and decides
// whether the verdict may also speak for the whole email.
void apply_grading(json& job, json& classification, size_t job_count, json answer) {
    static const char* const kUnreadable[] = {"corrupted", "unreadable",         "cannot extract", "not a job",
                                              "gibberish", "no job description", "encoded",        "not readable"};
    std::string notes = json_util::string_or(answer, "match_notes");
    // The cast through unsigned char matters: tolower is undefined for negative values, which the
    // bytes of non-ASCII characters can be where char is signed.
    std::transform(notes.begin(), notes.end(), notes.begin(), [](unsigned char c) { return std::tolower(c); });
    if (std::any_of(std::begin(kUnreadable), std::end(kUnreadable),
                    [&](const char* marker) { return notes.find(marker) != std::string::npos; })) {
        // Notes such as "Text is corrupted" mean the description could not be judged, so a score
        // given with them is dropped. A null score counts as ungraded in apply_match_score_filter,
        // which keeps the job instead of filtering it out.
        answer["match_score"] = nullptr;
        answer["resume_match"] = nullptr;
    }
    auto from_answer = [&](const char* key) { return answer.contains(key) ? answer[key] : json(nullptr); };
    job["jd_fetched"] = true;
    // A key that is present wins even when null, so an unreadable description also clears the
    // job's earlier verdict. Only an answer without the key leaves the earlier value standing.
    if (answer.contains("resume_match"))
        job["resume_match"] = answer["resume_match"];
    else
        job["resume_match"] = job.contains("resume_match") ? job["resume_match"] : json(nullptr);
    job["match_score"] = from_answer("match_score");
    job["match_notes"] = from_answer("match_notes");
    job["key_requirements"] = answer.contains("key_requirements") ? answer["key_requirements"] : json::array();
    job["remote_ok"] = from_answer("remote_ok");
    // A salary text already in the listing takes precedence; the one from the description only
    // fills a gap.
    if (!salary::salary_text(job.contains("salary") ? job["salary"] : json(nullptr)))
        job["salary"] = from_answer("salary");
    // With several jobs, one job's verdict says nothing about the others, so the email's own
    // resume_match is updated only when it holds a single job. A null verdict does not overwrite
    // it.
    if (job_count == 1 && !from_answer("resume_match").is_null() && classification.is_object())
        classification["resume_match"] = answer["resume_match"];
}

// Returns the job's link only if it is among the links extracted from the email, and in the
// spelling found there. Callers use the result as a map key, so they must take it rather than the
// job's own text. No value comes back for an empty link, an email without a links array or a link
// not in it.
std::optional<std::string> fetchable_link(const json& email, const json& job) {
    const std::string link = json_util::string_or(job, "link");
    auto extracted = email.is_object() ? email.find("links") : email.end();
    if (link.empty() || extracted == email.end() || !extracted->is_array()) return std::nullopt;
    // The link exactly as the email holds it first: normalising an extracted link again could decode it twice.
    for (const std::string& candidate : {link, links::normalised(link)})
        for (const json& known : *extracted)
            if (known.is_string() && known.get_ref<const std::string&>() == candidate) return candidate;
    return std::nullopt;
}

// Replaces each job's link by the email's own spelling and erases one the email does not contain.
// The job itself stays in the list; without a link, enrichment passes it over.
void keep_own_links(json& classification, const json& email) {
    auto jobs = classification.is_object() ? classification.find("jobs") : classification.end();
    if (jobs == classification.end() || !jobs->is_array()) return;
    for (json& job : *jobs) {
        if (!job.is_object() || !job.contains("link")) continue;
        if (auto own = fetchable_link(email, job))
            job["link"] = *own;
        else
            job.erase("link");
    }
}

// Works on a copy and returns the emails in the same number and order, with only their
// classifications changed. A job is graded only if its link is in the email and a description was
// fetched for it; others pass through without a request. Each grading is a single request with no
// retry.
json enrich_job_listings(const api::Client& client, const json& job_listing_emails,
                         const std::map<std::string, std::string>& jd_texts, const std::string& resume_summary,
                         const std::map<std::string, std::string>& resolved_urls, const Progress& progress) {
    const std::string system_text = prompts::enrichment_system_text(resume_summary);
    json emails = job_listing_emails.is_array() ? job_listing_emails : json::array();
    for (json& email : emails) {
        json* jobs = jobs_of(email);
        if (!jobs) continue;
        for (json& job : *jobs) {
            if (!job.is_object()) continue;
            const auto link = fetchable_link(email, job);
            if (!link) continue;
            // Both maps are looked up by the email's spelling of the link. The resolved address is
            // recorded before the description is sought, so a job gets it even when there is
            // nothing to grade.
            if (auto resolved = resolved_urls.find(*link); resolved != resolved_urls.end())
                job["resolved_link"] = resolved->second;
            auto description = jd_texts.find(*link);
            if (description == jd_texts.end()) continue;
            const std::string title = json_util::string_or(job, "title", "?");
            if (progress) progress("Enriching: " + title + " @ " + json_util::string_or(job, "company", "?"));
            try {
                json answer = json::parse(strip_code_fence(
                    api::first_text(client.create_message(enrichment_request(system_text, job, description->second)))));
                auto checked = model_answers::check_grading(answer);
                if (!checked.value)
                    throw api::ResponseError("the grading answer is of the wrong shape: " + checked.problem);
                // Comes last in the try block, after the answer has been parsed and checked, so a
                // failed request or a malformed answer leaves the job's grading fields untouched.
                apply_grading(job, email["classification"], jobs->size(), std::move(*checked.value));
            } catch (const std::exception& failure) {
                // One ungraded job is no reason to lose the others: it simply keeps its listing as it was.
                log_line("[CLASSIFIER] Enrichment failed for '" + title + "': " + failure_kind(failure) + ": " +
                         failure_text(failure));
            }
        }
    }
    return emails;
}

// Lowest score a job may have and still be kept. Anything but "strict" and "broad", "balanced"
// included, gets the middle value.
int match_score_threshold(const std::string& match_sensitivity) {
    if (match_sensitivity == "strict") return 4;
    if (match_sensitivity == "broad") return 1;
    return 3;
}

// Drops the jobs scored below the threshold and moves an email to irrelevant only when none of its
// jobs is left. Under "balanced" the threshold is 3, so of jobs scored 2, 3 and null the last two
// stay. Emails without jobs remain listings, as there is nothing to judge. Moved emails are
// appended at the end of the irrelevant list, which is not sorted again.
Listings apply_match_score_filter(json job_listings, json irrelevant, const std::string& match_sensitivity) {
    const int threshold = match_score_threshold(match_sensitivity);
    Listings out{json::array(), std::move(irrelevant)};
    for (json& email : job_listings) {
        json* jobs = jobs_of(email);
        if (!jobs || jobs->empty()) {
            out.job_listings.push_back(std::move(email));
            continue;
        }
        json kept = json::array();
        for (const json& job : *jobs) {
            // The tests below run in this order because the iterator may be dereferenced only once
            // the job is known to be an object that has the key.
            auto score = job.is_object() ? job.find("match_score") : job.end();
            // Only a numeric score can be compared; anything else is treated as ungraded.
            if (!job.is_object() || score == job.end() || !score->is_number() || score->get<double>() >= threshold) {
                kept.push_back(job);
                continue;
            }
            log_line("[FILTER] match_score=" + json_util::dump_compact(*score) + " < " + std::to_string(threshold) +
                     " (" + match_sensitivity + "): '" + json_util::string_or(job, "title") + "' @ '" +
                     json_util::string_or(job, "company") + "'");
        }
        if (kept.empty()) {
            email["classification"]["salary_ok"] = false;
            log_line("[FILTER] All jobs below score threshold → irrelevant: '" + subject_for_log(email) + "'");
            out.irrelevant.push_back(std::move(email));
            continue;
        }
        // The pointer leads into the email, so the shortened array has to be stored before the
        // email is moved into the output.
        if (kept.size() != jobs->size()) *jobs = std::move(kept);
        out.job_listings.push_back(std::move(email));
    }
    return out;
}

// Checks salaries again now that descriptions may have supplied them. An email stays a listing as
// long as one job is acceptable: if one of two jobs is below the minimum and the other names no
// salary and has no salary_ok, the email stays. The check only ever sets salary_ok to false, so a
// job refused earlier remains refused.
Listings recheck_salaries_after_enrichment(json job_listings, json irrelevant, double min_hourly, double min_annual) {
    Listings out{json::array(), std::move(irrelevant)};
    for (json& email : job_listings) {
        json* jobs = jobs_of(email);
        // An email without jobs starts as acceptable, since the loop would otherwise find nothing
        // in its favour and it would be moved to irrelevant.
        bool any_acceptable = !jobs || jobs->empty();
        if (jobs) {
            for (json& job : *jobs) {
                if (!job.is_object()) {
                    any_acceptable = true;
                    continue;
                }
                auto text = job.contains("salary") ? salary::salary_text(job["salary"]) : std::nullopt;
                // Only jobs whose description was graded are compared again, and only when there
                // is a salary text; a job without one is not refused for lacking it.
                if (json_util::bool_or(job, "jd_fetched", false) && text &&
                    salary::is_explicitly_below_minimum(*text, min_hourly, min_annual))
                    job["salary_ok"] = false;
                auto ok = job.find("salary_ok");
                // Only an explicit false counts against a job here. Null or a missing key is
                // acceptable, whereas place_by_category takes a null salary_ok on the email as a
                // no.
                if (ok == job.end() || !(ok->is_boolean() && !ok->get<bool>())) any_acceptable = true;
            }
        }
        if (any_acceptable) {
            out.job_listings.push_back(std::move(email));
            continue;
        }
        log_line("[SALARY FILTER] Moved to irrelevant after enrichment: '" + subject_for_log(email) + "'");
        email["classification"]["salary_ok"] = false;
        out.irrelevant.push_back(std::move(email));
    }
    return out;
}

}  // namespace quillory::email_classifier
