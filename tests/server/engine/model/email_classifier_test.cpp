#include "engine/model/email_classifier.h"

#include <gtest/gtest.h>

#include "engine/model/model_answers.h"
#include "mock_anthropic.h"
#include "test_support.h"

namespace quillory::email_classifier {
namespace {

using namespace std::chrono_literals;
using quillory::testing::answer_with_json;
using quillory::testing::answer_with_text;
using quillory::testing::MockAnthropic;

const std::string kKey = "sk-ant-test-key-000111";

json email(const std::string& uid, const std::string& subject) {
    return json{{"uid", uid},
                {"account", "Work"},
                {"address", "me@example.com"},
                {"folder", "INBOX"},
                {"sender", "Recruiter <r@acme.com>"},
                {"subject", subject},
                {"date", "Tue, 3 Mar 2026 09:00:00 +0000"},
                {"body", "Body of " + subject},
                {"body_html", ""},
                {"links", json::array({"https://jobs.example/1"})}};
}

json answer(const std::string& category, int priority, json extra = json::object()) {
    json value = {{"category", category},
                  {"priority", priority},
                  {"summary", "s"},
                  {"action", "a"},
                  {"company", "Acme"},
                  {"role", "Engineer"},
                  {"salary_mentioned", false},
                  {"salary_ok", true},
                  {"resume_match", true},
                  {"jobs", json::array()}};
    value.update(extra);
    return value;
}

json subject_rule(const std::string& subject, json reply) {
    return json{{"match", {{"subject_contains", subject}}}, {"answer", std::move(reply)}};
}

std::vector<std::string> uids(const json& list) {
    std::vector<std::string> out;
    for (const json& e : list) out.push_back(e["uid"]);
    return out;
}

class ClassifierTest : public ::testing::Test {
protected:
    RetryPolicy recording_policy() {
        RetryPolicy policy;
        policy.sleep = [this](std::chrono::milliseconds wait) { waits.push_back(wait); };
        return policy;
    }
    anthropic_client::Client client() const { return anthropic_client::Client(kKey); }
    json classify_one(const json& reply, const std::string& subject = "Subject") {
        mock.reset();
        mock.set_default(reply);
        return classify_email(client(), email("u1", subject), "SYSTEM", recording_policy())["classification"];
    }

    MockAnthropic mock;
    quillory::testing::ScopedEnv base_url{"ANTHROPIC_BASE_URL", mock.base_url()};
    std::vector<std::chrono::milliseconds> waits;
};

TEST(StripCodeFence, DropsFencesWithOrWithoutLanguageTag) {
    const std::pair<const char*, const char*> cases[] = {
        {"```json\n{\"a\": 1}\n```", "{\"a\": 1}"},
        {"```\n{\"a\": 1}\n```  ", "{\"a\": 1}\n```  "},  // answers are trimmed before, not after
        {"```JSON\n{}\n```", "{}"},
        {"{\"a\": 1}", "{\"a\": 1}"},
        {"{}\n```", "{}"},
        {"```", ""},
    };
    for (auto [text, expected] : cases) EXPECT_EQ(strip_code_fence(text), expected) << text;
}

TEST_F(ClassifierTest, BatchSortsEmailsIntoFourListsByPriority) {
    mock.set_rules(json::array({
        subject_rule("Phone screen", answer_with_json(answer("INTERVIEW_REQUEST", 2))),
        subject_rule("Onsite", answer_with_json(answer("INTERVIEW_REQUEST", 1))),
        subject_rule("Digest",
                     answer_with_json(answer("JOB_LISTING", 3,
                                             {{"jobs", json::array({json{{"title", "Eng"}, {"salary", "$120K"}}})}}))),
        subject_rule("Low pay", answer_with_json(answer(
                                    "JOB_LISTING", 2,
                                    {{"jobs", json::array({json{{"title", "Eng"}, {"salary", "$85K-$95K"}}})}}))),
        subject_rule("Unfortunately", answer_with_json(answer("REJECTION", 3))),
        subject_rule("Sale", answer_with_json(answer("IRRELEVANT", 4))),
    }));
    const std::string long_subject = "Phone screen " + std::string(50, 'x');
    json emails = json::array({email("a", long_subject), email("b", "Digest"), email("c", "Onsite"),
                               email("d", "Low pay"), email("e", "Unfortunately"), email("f", "Sale")});
    std::vector<std::string> progress;
    ::testing::internal::CaptureStderr();
    BatchResult result = classify_batch(
        emails, kKey, "RESUME", prompts::Targets{}, [&](const std::string& line) { progress.push_back(line); },
        json::array(), "balanced", recording_policy());
    const std::string log = ::testing::internal::GetCapturedStderr();

    EXPECT_EQ(uids(result.interviews), (std::vector<std::string>{"c", "a"}));
    EXPECT_EQ(uids(result.job_listings), (std::vector<std::string>{"b"}));
    EXPECT_EQ(uids(result.rejections), (std::vector<std::string>{"e"}));
    EXPECT_EQ(uids(result.irrelevant), (std::vector<std::string>{"d", "f"}));
    EXPECT_EQ(result.irrelevant[0]["classification"]["salary_ok"], false) << "the guard overrides the model";
    EXPECT_EQ(result.job_listings[0]["body"], "Body of Digest") << "the record is kept whole";
    ASSERT_EQ(progress.size(), 6u);
    EXPECT_EQ(progress[0], "Classifying [1/6]: Phone screen " + std::string(37, 'x') + "…");
    EXPECT_EQ(progress[5], "Classifying [6/6]: Sale");
    EXPECT_NE(log.find("[CLASSIFIER] → category=JOB_LISTING  salary_ok=True  resume_match=True\n"), std::string::npos);
    EXPECT_NE(log.find("[SALARY] Override salary_ok=False: parsed max $95,000 < annual min $100,000"),
              std::string::npos);
    EXPECT_NE(log.find("[CLASSIFIER] Batch done — 6 emails: 2 interviews, 1 listings, 1 rejections, 2 irrelevant\n"),
              std::string::npos);
    EXPECT_TRUE(waits.empty());
}

TEST_F(ClassifierTest, EveryRequestCarriesOneCacheableSystemTextAndOneUserMessage) {
    mock.set_default(answer_with_json(answer("IRRELEVANT", 4)));
    json corrections = json::array();
    for (int n = 1; n <= 25; ++n)
        corrections.push_back(json{{"uid", std::to_string(n)},
                                   {"subject", "S" + std::to_string(n)},
                                   {"sender", "x@corp" + std::to_string(n) + ".com"},
                                   {"original_category", "IRRELEVANT"},
                                   {"correct_category", "JOB_LISTING"}});
    const prompts::Targets targets{45.5, 120000.0, "Denver", "CO", 40};
    json emails = json::array({email("a", "One"), email("b", "Two")});
    classify_batch(emails, kKey, "RESUME", targets, nullptr, corrections, "broad", recording_policy());

    const std::string system_text =
        prompts::classifier_system_text("RESUME", targets, prompts::corrections_block(corrections));
    EXPECT_NE(system_text.find("corp20.com"), std::string::npos);
    EXPECT_EQ(system_text.find("corp21.com"), std::string::npos);
    json requests = mock.requests();
    ASSERT_EQ(requests.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        const json& body = requests[i]["body"];
        EXPECT_EQ(requests[i]["headers"]["x-api-key"], kKey);
        EXPECT_EQ(body["model"], "claude-haiku-4-5-20251001");
        EXPECT_EQ(body["max_tokens"], 2048);
        EXPECT_EQ(
            body["system"],
            json::array({json{{"type", "text"}, {"text", system_text}, {"cache_control", {{"type", "ephemeral"}}}}}));
        EXPECT_EQ(body["messages"],
                  json::array({json{{"role", "user"}, {"content", prompts::classifier_user_message(emails[i])}}}));
        EXPECT_FALSE(body.contains("temperature"));
        EXPECT_EQ(body.size(), 4u);
    }
}

TEST_F(ClassifierTest, BadModelAnswers) {
    struct Case {
        const char* name;
        json reply;
        size_t requests;
        json expected;  // the classification, or a summary text to look for in the fallback
    };
    const json fenced = answer("REJECTION", 2);
    const json odd = {{"category", "JOB_LISTING"}, {"priority", "1"}, {"salary_ok", "yes"}, {"jobs", "none"}};
    json huge = answer("IRRELEVANT", 4, {{"summary", std::string(1 << 20, 'z')}});
    const Case cases[] = {
        {"not JSON", answer_with_text("I think this is a job listing."), 1,
         "Could not parse AI response — review manually"},
        {"fenced with a language tag", answer_with_text("```json\n" + fenced.dump(2) + "\n```"), 1, fenced},
        {"missing keys stay missing", answer_with_json({{"category", "REJECTION"}}), 1,
         json{{"category", "REJECTION"}}},
        {"a whole-number grade written as a real number", answer_with_json(answer("REJECTION", 2, {{"priority", 3.0}})),
         1, answer("REJECTION", 3)},
        {"unknown keys are dropped, in the answer and in its jobs",
         answer_with_json(
             answer("JOB_LISTING", 2, {{"note", "x"}, {"jobs", json::array({json{{"title", "T"}, {"x", 1}}})}})),
         1, answer("JOB_LISTING", 2, {{"jobs", json::array({json{{"title", "T"}}})}})},
        {"no category", answer_with_json({{"priority", 1}}), 3,
         "Classification error: the answer is JSON of the wrong shape: no category"},
        {"null category", answer_with_json({{"category", nullptr}}), 3,
         "Classification error: the answer is JSON of the wrong shape: unusable category"},
        {"unknown category", answer_with_json(answer("URGENT", 1)), 3,
         "Classification error: the answer is JSON of the wrong shape: unusable category"},
        {"wrong types", answer_with_json(odd), 3,
         "Classification error: the answer is JSON of the wrong shape: unusable priority"},
        {"priority out of range", answer_with_json(answer("REJECTION", 6)), 3,
         "Classification error: the answer is JSON of the wrong shape: unusable priority"},
        {"boolean as text", answer_with_json(answer("REJECTION", 2, {{"salary_ok", "yes"}})), 3,
         "Classification error: the answer is JSON of the wrong shape: unusable salary_ok"},
        {"huge answer", answer_with_json(huge), 3,
         "Classification error: the answer is JSON of the wrong shape: unusable summary"},
        {"too many jobs", answer_with_json(answer("JOB_LISTING", 2, {{"jobs", json(31, json{{"title", "T"}})}})), 3,
         "Classification error: the answer is JSON of the wrong shape: unusable jobs"},
        {"a job that is not an object", answer_with_json(answer("JOB_LISTING", 2, {{"jobs", json::array({"T"})}})), 3,
         "Classification error: the answer is JSON of the wrong shape: unusable jobs"},
        {"an endless link",
         answer_with_json(
             answer("JOB_LISTING", 2,
                    {{"jobs", json::array({json{{"link", "https://x.example/" + std::string(3000, 'a')}}})}})),
         3, "Classification error: the answer is JSON of the wrong shape: unusable jobs"},
        {"array", answer_with_text("[1, 2]"), 3,
         "Classification error: the answer is JSON of the wrong shape: array instead of an object"},
        {"string", answer_with_text("\"INTERVIEW_REQUEST\""), 3,
         "Classification error: the answer is JSON of the wrong shape: string instead of an object"},
        {"no content blocks", json{{"content", json::array()}}, 3,
         "Classification error: the answer has no content blocks"},
        {"tool call instead of text", json{{"tool_use", {{"name", "x"}, {"input", json::object()}}}}, 3,
         "Classification error: the first content block of the answer holds no text"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        json classification = classify_one(c.reply);
        EXPECT_EQ(mock.requests().size(), c.requests);
        if (c.expected.is_string()) {
            // The fallback record as written down, with the failure's text as its summary.
            json fallback = {{"category", "IRRELEVANT"},  {"priority", 4},
                             {"summary", c.expected},     {"action", "Open email manually"},
                             {"company", nullptr},        {"role", nullptr},
                             {"salary_mentioned", false}, {"salary_ok", true},
                             {"resume_match", false},     {"jobs", json::array()}};
            EXPECT_EQ(classification, fallback);
        } else {
            EXPECT_EQ(classification, c.expected);
        }
    }
}

// Answers can quote the resume the prompt carries, so only their size and fate reach the log.
TEST_F(ClassifierTest, LogsTheSizeAndOutcomeOfAnAnswerButNeverItsText) {
    const std::string text = "{\"category\": \"IRRELEVANT\", \"summary\": \"Jane Q. Doe, 555-0100, 1 Elm St\"}";
    const std::string not_json = "Jane Q. Doe lives at 1 Elm St";
    mock.enqueue(json::array({answer_with_text(text), answer_with_text(not_json)}));
    ::testing::internal::CaptureStderr();
    classify_email(client(), email("u", "A subject that is longer than sixty characters, so the log cuts it"), "S",
                   recording_policy());
    classify_email(client(), email("v", "Second"), "S", recording_policy());
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(log.find("Elm St"), std::string::npos) << log;
    EXPECT_NE(log.find("[CLASSIFIER] Response for 'A subject that is longer than sixty characters, so the log c': " +
                       std::to_string(text.size()) +
                       " bytes\n[CLASSIFIER] → category=IRRELEVANT  salary_ok=None  "
                       "resume_match=None\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("[CLASSIFIER] JSON parse error for 'Second': the answer is not JSON (at byte 1)"),
              std::string::npos)
        << log;
}

TEST_F(ClassifierTest, OddlyTypedAnswersFallBackAndStillSort) {
    mock.set_rules(json::array({
        subject_rule(
            "A",
            answer_with_json({{"category", "JOB_LISTING"}, {"priority", "1"}, {"salary_ok", "yes"}, {"jobs", "none"}})),
        subject_rule("B", answer_with_json({{"category", "JOB_LISTING"}, {"priority", 2}, {"resume_match", nullptr}})),
        subject_rule("C", answer_with_json({{"category", "SOMETHING"}, {"priority", 1}})),
        subject_rule("D", answer_with_json({{"category", "JOB_LISTING"}, {"priority", 3}})),
    }));
    json emails = json::array({email("a", "A"), email("b", "B"), email("c", "C"), email("d", "D")});
    BatchResult result = classify_batch(emails, kKey, "", {}, nullptr, json::array(), "balanced", recording_policy());
    EXPECT_EQ(uids(result.job_listings), (std::vector<std::string>{"d"}));
    EXPECT_EQ(uids(result.irrelevant), (std::vector<std::string>{"b", "a", "c"}))
        << "answers of the wrong shape get the fallback, which counts as priority 4";
    EXPECT_EQ(result.irrelevant[1]["classification"]["category"], "IRRELEVANT");
}

TEST_F(ClassifierTest, OverloadedThreeTimesGivesTheFallbackAfterWaitingTwoThenFourSeconds) {
    mock.enqueue(
        json::array({json{{"preset", "overloaded"}}, json{{"preset", "overloaded"}}, json{{"preset", "overloaded"}}}));
    ::testing::internal::CaptureStderr();
    json classification =
        classify_email(client(), email("u", "Weekly digest"), "SYSTEM", recording_policy())["classification"];
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(mock.requests().size(), 3u);
    EXPECT_EQ(waits, (std::vector<std::chrono::milliseconds>{2s, 4s}));
    EXPECT_EQ(classification["summary"], "Classification error: HTTP 529 overloaded_error: Overloaded");
    EXPECT_EQ(classification["category"], "IRRELEVANT");
    EXPECT_NE(log.find("[CLASSIFIER] Error (attempt 1/3) for 'Weekly digest': ApiError: HTTP 529 overloaded_error: "
                       "Overloaded\n[CLASSIFIER] Retrying in 2s…\n"),
              std::string::npos);
    EXPECT_NE(log.find("[CLASSIFIER] Retrying in 4s…\n"), std::string::npos);
    EXPECT_NE(log.find("[CLASSIFIER] Error (attempt 3/3)"), std::string::npos);
    EXPECT_NE(log.find("[CLASSIFIER] All retries failed for 'Weekly digest': HTTP 529 overloaded_error: Overloaded\n"),
              std::string::npos);
}

TEST_F(ClassifierTest, ATransientFailureThenAnAnswerUsesTheAnswer) {
    mock.enqueue(json::array({json{{"preset", "server_error"}}, answer_with_json(answer("REJECTION", 3))}));
    json classification = classify_email(client(), email("u", "S"), "SYSTEM", recording_policy())["classification"];
    EXPECT_EQ(classification["category"], "REJECTION");
    EXPECT_EQ(waits, (std::vector<std::chrono::milliseconds>{2s}));
}

TEST_F(ClassifierTest, RateLimitsWaitAtLeastTheirRetryAfterUpToALimit) {
    struct Case {
        const char* retry_after;
        std::chrono::milliseconds expected_wait;
    };
    const Case cases[] = {{"7", 7s}, {"1", 2s}, {"600", 30s}, {"0.5", 2s}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.retry_after);
        mock.reset();
        waits.clear();
        mock.enqueue(json::array({json{{"preset", "rate_limited"}, {"retry_after", c.retry_after}},
                                  answer_with_json(answer("INTERVIEW_REQUEST", 1))}));
        RetryPolicy policy = recording_policy();
        policy.longest_server_wait = 30s;
        json classification = classify_email(client(), email("u", "S"), "SYSTEM", policy)["classification"];
        EXPECT_EQ(classification["category"], "INTERVIEW_REQUEST");
        EXPECT_EQ(waits, (std::vector<std::chrono::milliseconds>{c.expected_wait}));
    }
}

TEST_F(ClassifierTest, ExhaustedCreditStopsTheBatchAtOnce) {
    for (const char* preset : {"credit_exhausted", "insufficient_credits"}) {
        SCOPED_TRACE(preset);
        mock.reset();
        mock.set_rules(json::array({subject_rule("First", answer_with_json(answer("REJECTION", 1))),
                                    subject_rule("Second", json{{"preset", preset}}),
                                    subject_rule("Third", answer_with_json(answer("REJECTION", 1)))}));
        json emails = json::array({email("a", "First"), email("b", "Second"), email("c", "Third")});
        try {
            classify_batch(emails, kKey, "", {}, nullptr, json::array(), "balanced", recording_policy());
            ADD_FAILURE() << "the batch went on";
        } catch (const InsufficientCreditsError& error) {
            EXPECT_STREQ(error.what(),
                         "Your Anthropic API credit balance is too low. Please top up at https://console.anthropic.com "
                         "→ Plans & Billing, then scan again.");
        }
        EXPECT_EQ(mock.requests().size(), 2u) << "no retry and no further email";
        EXPECT_TRUE(waits.empty());
    }
}

TEST_F(ClassifierTest, AnAnswerThatNeverComesEndsInTheFallback) {
    mock.set_default(json{{"hang", true}, {"hang_ms", 20000}});
    RetryPolicy policy = recording_policy();
    policy.request_timeout = 300ms;
    json classified =
        classify_batch(json::array({email("a", "Slow")}), kKey, "", {}, nullptr, json::array(), "balanced", policy)
            .irrelevant[0];
    mock.reset();
    EXPECT_EQ(
        classified["classification"]["summary"].get<std::string>().rfind("Classification error: request timed out", 0),
        0u);
    EXPECT_EQ(waits.size(), 2u);
}

json listing_email(const std::string& uid, json jobs) {
    json record = email(uid, "Listing " + uid);
    record["links"] = json::array();
    for (const json& job : jobs) record["links"].push_back(job["link"]);
    record["classification"] = answer("JOB_LISTING", 3, {{"jobs", std::move(jobs)}});
    return record;
}

json grading(int score, const std::string& notes) {
    return answer_with_json({{"resume_match", score >= 3},
                             {"match_score", score},
                             {"match_notes", notes},
                             {"key_requirements", {"C++"}},
                             {"salary", "$130K"},
                             {"remote_ok", false}});
}

json title_rule(const std::string& title, json reply) {
    return json{{"match", {{"user_contains", "Job title:    " + title + "\n"}}}, {"answer", std::move(reply)}};
}

TEST_F(ClassifierTest, EnrichmentGradesEveryJobWithAFetchedDescription) {
    mock.set_rules(json::array({title_rule("Alpha", grading(4, "Good fit")), title_rule("Beta", grading(2, "Weak fit")),
                                title_rule("Broken", json{{"preset", "server_error"}}),
                                title_rule("Broke", json{{"preset", "credit_exhausted"}}),
                                title_rule("Noise", grading(5, "This is encoded gibberish"))}));
    json alpha = {{"title", "Alpha"}, {"company", "Acme"}, {"salary", nullptr}, {"link", "https://t.example/a"}};
    json beta = {{"title", "Beta"}, {"salary", "$90K"}, {"link", "https://t.example/b"}};
    json unread = {{"title", "Gamma"}, {"company", "Initech"}, {"link", "https://t.example/c"}};
    json broken = {{"title", "Broken"}, {"company", "X"}, {"link", "https://t.example/d"}};
    json broke = {{"title", "Broke"}, {"company", "Y"}, {"link", "https://t.example/e"}};
    json noise = {{"title", "Noise"}, {"company", "Z"}, {"link", "https://t.example/f"}};
    json emails = json::array({listing_email("one", json::array({alpha})),
                               listing_email("two", json::array({beta, unread, broken, broke})),
                               listing_email("three", json::array({noise}))});
    const std::map<std::string, std::string> texts = {{"https://t.example/a", "Alpha JD"},
                                                      {"https://t.example/b", "Beta JD"},
                                                      {"https://t.example/d", "D JD"},
                                                      {"https://t.example/e", "E JD"},
                                                      {"https://t.example/f", "F JD"}};
    const std::map<std::string, std::string> resolved = {{"https://t.example/a", "https://acme.example/jobs/1"},
                                                         {"https://t.example/d", "https://x.example/jobs/4"}};
    std::vector<std::string> progress;
    json out = enrich_job_listings(client(), emails, texts, "RESUME", resolved,
                                   [&](const std::string& line) { progress.push_back(line); });

    EXPECT_EQ(progress,
              (std::vector<std::string>{"Enriching: Alpha @ Acme", "Enriching: Beta @ ?", "Enriching: Broken @ X",
                                        "Enriching: Broke @ Y", "Enriching: Noise @ Z"}));
    const json& graded_alpha = out[0]["classification"]["jobs"][0];
    EXPECT_EQ(graded_alpha["resolved_link"], "https://acme.example/jobs/1");
    EXPECT_EQ(graded_alpha["jd_fetched"], true);
    EXPECT_EQ(graded_alpha["match_score"], 4);
    EXPECT_EQ(graded_alpha["salary"], "$130K");
    EXPECT_EQ(out[0]["classification"]["resume_match"], true);

    const json& jobs_two = out[1]["classification"]["jobs"];
    EXPECT_EQ(jobs_two[0]["match_score"], 2);
    EXPECT_EQ(jobs_two[0]["salary"], "$90K");
    EXPECT_EQ(jobs_two[1], unread) << "no description, no request, no change";
    json broken_after = broken;
    broken_after["resolved_link"] = "https://x.example/jobs/4";
    EXPECT_EQ(jobs_two[2], broken_after) << "a failed grading keeps the job apart from its resolved link";
    EXPECT_EQ(jobs_two[3], broke) << "no credit during enrichment is one more failure";
    EXPECT_EQ(out[1]["classification"]["resume_match"], true) << "several jobs never change the email's match";

    const json& graded_noise = out[2]["classification"]["jobs"][0];
    EXPECT_TRUE(graded_noise["match_score"].is_null());
    EXPECT_TRUE(graded_noise["resume_match"].is_null());
    EXPECT_EQ(out[2]["classification"]["resume_match"], true) << "a null grading leaves the email's match";

    json bodies = mock.message_bodies();
    ASSERT_EQ(bodies.size(), 5u) << "one request per description, no retry";
    EXPECT_EQ(bodies[0]["max_tokens"], 512);
    EXPECT_EQ(bodies[0]["model"], "claude-haiku-4-5-20251001");
    EXPECT_EQ(bodies[0]["system"][0]["text"], prompts::enrichment_system_text("RESUME"));
    EXPECT_EQ(bodies[0]["messages"][0]["content"], prompts::enrichment_user_message("Alpha", "Acme", "Alpha JD"));
    EXPECT_TRUE(waits.empty());
}

TEST(GradingAnswers, AreCheckedBeforeTheyTouchAJob) {
    const json good = {{"resume_match", true},  {"match_score", 4},
                       {"match_notes", "Fits"}, {"key_requirements", json::array({"C++"})},
                       {"salary", nullptr},     {"remote_ok", nullptr}};
    struct Case {
        const char* name;
        json answer;
        json expected;  // null: refused
    };
    json six = good;
    six["key_requirements"] = json::array({"a", "b", "c", "d", "e", "f"});
    json five = good;
    five["key_requirements"] = json::array({"a", "b", "c", "d", "e"});
    json extra = good;
    extra["apply_to"] = "https://evil.example";
    const Case cases[] = {
        {"as asked", good, good},
        {"unknown keys dropped", extra, good},
        {"requirements beyond five dropped", six, five},
        {"null score", json{{"match_score", nullptr}}, json{{"match_score", nullptr}}},
        {"score above five", json{{"match_score", 7}}, nullptr},
        {"score of zero", json{{"match_score", 0}}, nullptr},
        {"fractional score", json{{"match_score", 3.5}}, nullptr},
        {"score as text", json{{"match_score", "4"}}, nullptr},
        {"endless notes", json{{"match_notes", std::string(5000, 'n')}}, nullptr},
        {"requirement not text", json{{"key_requirements", json::array({1})}}, nullptr},
        {"not an object", json::array({good}), nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto checked = model_answers::check_grading(c.answer);
        if (c.expected.is_null()) {
            EXPECT_FALSE(checked.value);
            EXPECT_FALSE(checked.problem.empty());
        } else {
            ASSERT_TRUE(checked.value);
            EXPECT_EQ(*checked.value, c.expected);
        }
    }
}

TEST(FetchableLink, OnlyALinkTheEmailItselfCarries) {
    json email = {{"links", json::array({"https://jobs.example/1?a=1&b=2", "https://jobs.example/2"})}};
    auto job = [](const char* link) { return json{{"link", link}}; };
    EXPECT_EQ(fetchable_link(email, job("https://jobs.example/2")), "https://jobs.example/2");
    EXPECT_EQ(fetchable_link(email, job("https://jobs.example/1?a=1&amp;b=2).")), "https://jobs.example/1?a=1&b=2")
        << "normalised as the extractor does";
    for (const char* other : {"https://jobs.example/3", "https://jobs.example/2/../1", "HTTPS://JOBS.EXAMPLE/2",
                              "https://jobs.example/2?c=Jane", ""})
        EXPECT_EQ(fetchable_link(email, job(other)), std::nullopt) << other;
    EXPECT_EQ(fetchable_link(json{{"subject", "no links"}}, job("https://jobs.example/2")), std::nullopt);
    EXPECT_EQ(fetchable_link(email, json{{"title", "no link"}}), std::nullopt);
}

TEST(FetchableLink, AnExtractedLinkIsTakenAsItIsBeforeItIsNormalised) {
    // The extractor decoded "&amp;amp;" once; decoding the stored link again would lose it.
    json email = {{"links", json::array({"https://jobs.example/?q=a&amp;b"})}};
    EXPECT_EQ(fetchable_link(email, json{{"link", "https://jobs.example/?q=a&amp;b"}}),
              "https://jobs.example/?q=a&amp;b");
}

// The app offers a job's stored link as its "Apply" address: a model answer can name any address, e.g.
// one that carries the resume's details to the sender, so only the email's own links are kept.
TEST(KeepOwnLinks, AJobKeepsOnlyALinkItsEmailHeld) {
    const json email = {{"links", json::array({"https://jobs.example/1?a=1&b=2", "https://jobs.example/2"})}};
    struct Case {
        const char* name;
        json job;
        json kept;
    };
    const Case cases[] = {
        {"the email's own link",
         {{"title", "A"}, {"link", "https://jobs.example/2"}},
         {{"title", "A"}, {"link", "https://jobs.example/2"}}},
        {"stored as the email holds it",
         {{"link", "https://jobs.example/1?a=1&amp;b=2)."}},
         {{"link", "https://jobs.example/1?a=1&b=2"}}},
        {"an invented link",
         {{"title", "B"}, {"link", "https://jobs.example/apply?c=Jane%20Doe%20555-0100"}},
         {{"title", "B"}}},
        {"a look-alike", {{"link", "https://jobs.example/2/"}}, json::object()},
        {"another scheme", {{"link", "javascript:alert(1)"}}, json::object()},
        {"an empty link", {{"link", ""}}, json::object()},
        {"a null link", {{"link", nullptr}}, json::object()},
        {"no link", {{"title", "C"}}, {{"title", "C"}}},
    };
    for (const Case& c : cases) {
        json classification = {{"category", "JOB_LISTING"}, {"jobs", json::array({c.job})}};
        keep_own_links(classification, email);
        EXPECT_EQ(classification["jobs"][0], c.kept) << c.name;
    }
    json no_jobs = {{"category", "REJECTION"}};
    keep_own_links(no_jobs, email);
    EXPECT_EQ(no_jobs, (json{{"category", "REJECTION"}}));
    json without_links = {{"jobs", json::array({json{{"link", "https://jobs.example/2"}}})}};
    keep_own_links(without_links, json{{"subject", "no links extracted"}});
    EXPECT_EQ(without_links["jobs"][0], json::object());
}

TEST_F(ClassifierTest, AClassificationKeepsOnlyTheEmailsOwnLinks) {
    const json jobs = json::array({json{{"title", "Dev"}, {"link", "https://evil.example/apply?cv=Jane+Doe"}},
                                   json{{"title", "QA"}, {"link", "https://jobs.example/1."}}});
    json classification = classify_one(answer_with_json(answer("JOB_LISTING", 2, {{"jobs", jobs}})));
    EXPECT_EQ(classification["jobs"],
              json::array({json{{"title", "Dev"}}, json{{"title", "QA"}, {"link", "https://jobs.example/1"}}}));
}

// Classification, grading, the salary re-check and the score filter in the order a scan runs them.
TEST_F(ClassifierTest, AHourlyDescriptionBelowTheMinimumMovesItsListingToIrrelevant) {
    json low_job = {{"title", "Support Engineer"},
                    {"company", "Acme"},
                    {"location", "Remote"},
                    {"salary", nullptr},
                    {"link", "https://t.example/support"}};
    json good_job = {{"title", "Staff Engineer"},
                     {"company", "Initech"},
                     {"location", "Remote"},
                     {"salary", nullptr},
                     {"link", "https://t.example/staff"}};
    mock.set_rules(json::array({
        subject_rule("Support", answer_with_json(answer("JOB_LISTING", 2, {{"jobs", json::array({low_job})}}))),
        subject_rule("Staff", answer_with_json(answer("JOB_LISTING", 3, {{"jobs", json::array({good_job})}}))),
        title_rule("Support Engineer", answer_with_json({{"resume_match", true},
                                                         {"match_score", 4},
                                                         {"match_notes", "Fits"},
                                                         {"salary", "$24.00 - $29.00 per hour"}})),
        title_rule("Staff Engineer",
                   answer_with_json(
                       {{"resume_match", true}, {"match_score", 5}, {"match_notes", "Fits"}, {"salary", "$180K"}})),
    }));
    json emails = json::array({email("s", "Support role"), email("t", "Staff role")});
    emails[0]["links"] = json::array({"https://t.example/support"});
    emails[1]["links"] = json::array({"https://t.example/staff"});
    BatchResult batch = classify_batch(emails, kKey, "R", {}, nullptr, json::array(), "balanced", recording_policy());
    ASSERT_EQ(uids(batch.job_listings), (std::vector<std::string>{"s", "t"}));

    json graded = enrich_job_listings(client(), batch.job_listings,
                                      {{"https://t.example/support", "JD one"}, {"https://t.example/staff", "JD two"}},
                                      "R", {}, nullptr);
    Listings rechecked = recheck_salaries_after_enrichment(graded, batch.irrelevant, 50.0, 100000.0);
    Listings filtered = apply_match_score_filter(rechecked.job_listings, rechecked.irrelevant, "balanced");

    EXPECT_EQ(uids(filtered.job_listings), (std::vector<std::string>{"t"}));
    EXPECT_EQ(uids(filtered.irrelevant), (std::vector<std::string>{"s"}));
    EXPECT_EQ(filtered.irrelevant[0]["classification"]["salary_ok"], false);
    EXPECT_EQ(filtered.irrelevant[0]["classification"]["jobs"][0]["salary"], "$24.00 - $29.00 per hour");
    EXPECT_EQ(filtered.irrelevant[0]["classification"]["jobs"][0]["salary_ok"], false);
}

}  // namespace
}  // namespace quillory::email_classifier
