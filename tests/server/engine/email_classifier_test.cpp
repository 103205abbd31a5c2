#include "email_classifier.h"

#include <gtest/gtest.h>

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
    return json{{"uid", uid},         {"account", "Work"}, {"address", "me@example.com"},
                {"folder", "INBOX"},  {"sender", "Recruiter <r@acme.com>"}, {"subject", subject},
                {"date", "Tue, 3 Mar 2026 09:00:00 +0000"}, {"body", "Body of " + subject},
                {"body_html", ""},    {"links", json::array({"https://jobs.example/1"})}};
}

json answer(const std::string& category, int priority, json extra = json::object()) {
    json value = {{"category", category}, {"priority", priority}, {"summary", "s"},      {"action", "a"},
                  {"company", "Acme"},    {"role", "Engineer"},   {"salary_mentioned", false},
                  {"salary_ok", true},    {"resume_match", true}, {"jobs", json::array()}};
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
        subject_rule("Digest", answer_with_json(answer("JOB_LISTING", 3, {{"jobs", json::array({json{{"title", "Eng"}, {"salary", "$120K"}}})}}))),
        subject_rule("Low pay", answer_with_json(answer("JOB_LISTING", 2, {{"jobs", json::array({json{{"title", "Eng"}, {"salary", "$85K-$95K"}}})}}))),
        subject_rule("Unfortunately", answer_with_json(answer("REJECTION", 3))),
        subject_rule("Sale", answer_with_json(answer("IRRELEVANT", 4))),
    }));
    const std::string long_subject = "Phone screen " + std::string(50, 'x');
    json emails = json::array({email("a", long_subject), email("b", "Digest"), email("c", "Onsite"),
                               email("d", "Low pay"), email("e", "Unfortunately"), email("f", "Sale")});
    std::vector<std::string> progress;
    ::testing::internal::CaptureStderr();
    BatchResult result = classify_batch(emails, kKey, "RESUME", prompts::Targets{}, [&](const std::string& line) {
        progress.push_back(line);
    }, json::array(), "balanced", recording_policy());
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
    EXPECT_NE(log.find("[SALARY] Override salary_ok=False: parsed max $95,000 < annual min $100,000"), std::string::npos);
    EXPECT_NE(log.find("[CLASSIFIER] Batch done — 6 emails: 2 interviews, 1 listings, 1 rejections, 2 irrelevant\n"),
              std::string::npos);
    EXPECT_TRUE(waits.empty());
}

TEST_F(ClassifierTest, EveryRequestCarriesOneCacheableSystemTextAndOneUserMessage) {
    mock.set_default(answer_with_json(answer("IRRELEVANT", 4)));
    json corrections = json::array();
    for (int n = 1; n <= 25; ++n)
        corrections.push_back(json{{"uid", std::to_string(n)}, {"subject", "S" + std::to_string(n)},
                                   {"sender", "x@corp" + std::to_string(n) + ".com"},
                                   {"original_category", "IRRELEVANT"}, {"correct_category", "JOB_LISTING"}});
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
        EXPECT_EQ(body["system"], json::array({json{{"type", "text"}, {"text", system_text},
                                                    {"cache_control", {{"type", "ephemeral"}}}}}));
        EXPECT_EQ(body["messages"], json::array({json{{"role", "user"},
                                                      {"content", prompts::classifier_user_message(emails[i])}}}));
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
        {"missing and null keys are kept as they are", answer_with_json({{"category", nullptr}}), 1,
         json{{"category", nullptr}}},
        {"wrong types are kept as they are", answer_with_json(odd), 1, odd},
        {"huge answer", answer_with_json(huge), 1, huge},
        {"array", answer_with_text("[1, 2]"), 3,
         "Classification error: the answer is JSON of the wrong shape: array instead of an object"},
        {"string", answer_with_text("\"INTERVIEW_REQUEST\""), 3,
         "Classification error: the answer is JSON of the wrong shape: string instead of an object"},
        {"no content blocks", json{{"content", json::array()}}, 3, "Classification error: the answer has no content blocks"},
        {"tool call instead of text", json{{"tool_use", {{"name", "x"}, {"input", json::object()}}}}, 3,
         "Classification error: the first content block of the answer holds no text"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        json classification = classify_one(c.reply);
        EXPECT_EQ(mock.requests().size(), c.requests);
        if (c.expected.is_string()) {
            json fallback = fallback_classification(c.expected.get<std::string>().substr(0, 21 + 80));
            EXPECT_EQ(classification["category"], "IRRELEVANT");
            EXPECT_EQ(classification["summary"], c.expected);
            fallback["summary"] = classification["summary"];
            EXPECT_EQ(classification, fallback);
        } else {
            EXPECT_EQ(classification, c.expected);
        }
    }
}

TEST_F(ClassifierTest, OddlyTypedAnswersStillSortWithoutFailing) {
    mock.set_rules(json::array({
        subject_rule("A", answer_with_json({{"category", "JOB_LISTING"}, {"priority", "1"}, {"salary_ok", "yes"}, {"jobs", "none"}})),
        subject_rule("B", answer_with_json({{"category", "JOB_LISTING"}, {"priority", 2}, {"resume_match", nullptr}})),
        subject_rule("C", answer_with_json({{"category", "SOMETHING"}, {"priority", 1}})),
        subject_rule("D", answer_with_json({{"category", "JOB_LISTING"}, {"priority", 3}})),
    }));
    json emails = json::array({email("a", "A"), email("b", "B"), email("c", "C"), email("d", "D")});
    BatchResult result = classify_batch(emails, kKey, "", {}, nullptr, json::array(), "balanced", recording_policy());
    EXPECT_EQ(uids(result.job_listings), (std::vector<std::string>{"d", "a"})) << "a text priority counts as 4";
    EXPECT_EQ(uids(result.irrelevant), (std::vector<std::string>{"c", "b"}));
}

TEST_F(ClassifierTest, OverloadedThreeTimesGivesTheFallbackAfterWaitingTwoThenFourSeconds) {
    mock.enqueue(json::array({json{{"preset", "overloaded"}}, json{{"preset", "overloaded"}}, json{{"preset", "overloaded"}}}));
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
    json classified = classify_batch(json::array({email("a", "Slow")}), kKey, "", {}, nullptr, json::array(), "balanced",
                                     policy)
                          .irrelevant[0];
    mock.reset();
    EXPECT_EQ(classified["classification"]["summary"].get<std::string>().rfind("Classification error: request timed out", 0),
              0u);
    EXPECT_EQ(waits.size(), 2u);
}

}  // namespace
}  // namespace quillory::email_classifier
