// The Anthropic stand-in itself: what the classifier and scorer tests rely on beyond plain answers.
#include <gtest/gtest.h>
#include <httplib.h>

#include "mock_anthropic.h"
#include "test_support.h"

namespace quillory::testing {
namespace {

// A status of 0 means that no HTTP response arrived, which keeps a transport failure distinct from
// any status the mock sends.
struct Answer {
    int status = 0;
    json body;
};

// Posts one body and waits for the reply. Passing false for with_headers leaves out both the key
// and the version header.
Answer post_message(const MockAnthropic& mock, const json& body, bool with_headers = true) {
    httplib::Client client("127.0.0.1", mock.port());
    httplib::Headers headers;
    if (with_headers) headers = {{"x-api-key", "k"}, {"anthropic-version", "2023-06-01"}};
    auto result = client.Post("/v1/messages", headers, json_util::dump_compact(body), "application/json");
    if (!result) return {};
    return {result->status, json_util::parse_or_discarded(result->body)};
}

// Builds a request with one system block and one user message. The cache_control mark goes on the
// system block, so cached = false gives the same text without asking for caching.
json request(const std::string& system, const std::string& user, bool cached = true) {
    json block = {{"type", "text"}, {"text", system}};
    if (cached) block["cache_control"] = {{"type", "ephemeral"}};
    return json{{"model", "m"},
                {"max_tokens", 10},
                {"system", json::array({block})},
                {"messages", json::array({json{{"role", "user"}, {"content", user}}})}};
}

// The same request is sent three times, so only the mock's own state can change the answer: the
// queued entry is used up first, then the rule with its single use, and then the default remains.
TEST(MockAnthropic, QueueComesBeforeRulesAndRulesRunOutAfterTheirTimes) {
    MockAnthropic mock;
    mock.set_rules(
        json::array({json{{"match", {{"user_contains", "ping"}}}, {"answer", {{"text", "rule"}}}, {"times", 1}}}));
    mock.set_default(json{{"text", "default"}});
    mock.enqueue(json{{"text", "queued"}});
    std::vector<std::string> texts;
    for (int i = 0; i < 3; ++i) texts.push_back(post_message(mock, request("s", "ping")).body["content"][0]["text"]);
    EXPECT_EQ(texts, (std::vector<std::string>{"queued", "rule", "default"}));
}

TEST(MockAnthropic, RefusesRequestsTheRealApiRefuses) {
    MockAnthropic mock;
    mock.set_default(json{{"text", "ok"}});
    // The body is complete here, so the missing headers alone cause the 401.
    Answer no_key = post_message(mock, request("s", "u"), false);
    EXPECT_EQ(no_key.status, 401);
    EXPECT_EQ(no_key.body["error"]["type"], "authentication_error");
    // The headers are present this time, so the request gets past the key check. The messages
    // array is empty as well, but the missing model is the error expected back.
    Answer no_model = post_message(mock, json{{"max_tokens", 1}, {"messages", json::array()}});
    EXPECT_EQ(no_model.status, 400);
    EXPECT_EQ(no_model.body["error"]["message"], "model: Field required");
    EXPECT_EQ(mock.requests().size(), 2u) << "refused requests are recorded too";
}

// The four requests separate the conditions for caching: first sight, repeat, no mark, and a text
// below the minimum of 100 tokens. Their order matters, since the second can only read what the
// first one wrote.
TEST(MockAnthropic, ReportsCacheWritesThenReadsForLongMarkedSystemTexts) {
    MockAnthropic mock({"--cache-min-tokens", "100"});
    mock.set_default(json{{"text", "ok"}});
    const std::string long_system(800, 's');  // 200 tokens at four characters each
    json first = post_message(mock, request(long_system, "abcd")).body["usage"];
    // The user text differs from the first request, yet the 200 system tokens are still read from
    // the cache; only the 8 user characters count as input, giving 2.
    json second = post_message(mock, request(long_system, "abcdefgh")).body["usage"];
    // The same long text is already cached, but without the mark nothing is read: 200 system
    // tokens plus 1 user token make 201.
    json unmarked = post_message(mock, request(long_system, "abcd", false)).body["usage"];
    // Marked but too short to cache: "tiny" and "abcd" are one token each, so all 2 count as plain
    // input.
    json short_one = post_message(mock, request("tiny", "abcd")).body["usage"];
    EXPECT_EQ(first["cache_creation_input_tokens"], 200);
    EXPECT_EQ(first["cache_read_input_tokens"], 0);
    EXPECT_EQ(first["input_tokens"], 1);
    EXPECT_EQ(second["cache_read_input_tokens"], 200);
    EXPECT_EQ(second["input_tokens"], 2);
    EXPECT_EQ(unmarked["input_tokens"], 201);
    EXPECT_EQ(unmarked["cache_read_input_tokens"], 0);
    EXPECT_EQ(short_one["input_tokens"], 2);
    EXPECT_EQ(short_one["cache_creation_input_tokens"], 0);
}

TEST(MockAnthropic, LoadsAScriptFileAndResetRestoresIt) {
    TempDir dir;
    write_text(
        dir / "script.json",
        R"({"rules": [{"match": {"subject_contains": "Offer"}, "answer": {"json": {"category": "INTERVIEW_REQUEST"}}}],
                   "default": {"preset": "overloaded"}})");
    // The script must be on disk before this line, because its path is a start argument.
    MockAnthropic mock({"--rules", (dir / "script.json").string()});
    // A "json" answer arrives as compact text inside the content block, so it is compared as a
    // string.
    EXPECT_EQ(post_message(mock, request("s", "x\nSubject: Offer letter\nBody")).body["content"][0]["text"],
              "{\"category\":\"INTERVIEW_REQUEST\"}");
    EXPECT_EQ(post_message(mock, request("s", "x\nSubject: Other\nBody")).status, 529);
    // Replaces the scripted default, so the 529 after the reset shows that the file's default is
    // back in force.
    mock.set_default(json{{"text", "changed"}});
    mock.reset();
    EXPECT_EQ(post_message(mock, request("s", "x\nSubject: Other\nBody")).status, 529);
    EXPECT_EQ(mock.requests().size(), 1u) << "reset forgets the requests before it";
}

// Covers an unknown match key, a rule without an answer, and an answer that is a bare string
// instead of an object. Each must throw when it is set, before any request is sent.
TEST(MockAnthropic, RejectsScriptsItCannotFollow) {
    MockAnthropic mock;
    EXPECT_THROW(mock.set_rules(json::array({json{{"match", {{"colour", "red"}}}, {"answer", {{"text", "x"}}}}})),
                 std::runtime_error);
    EXPECT_THROW(mock.set_rules(json::array({json{{"match", json::object()}}})), std::runtime_error);
    EXPECT_THROW(mock.enqueue(json("text")), std::runtime_error);
}

}  // namespace
}  // namespace quillory::testing
