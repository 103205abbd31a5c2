#include "engine/model/anthropic_client.h"

#include <gtest/gtest.h>

#include "mock_anthropic.h"
#include "test_support.h"

namespace quillory::anthropic_client {
namespace {

using quillory::testing::MockAnthropic;

const std::string kKey = "sk-ant-test-0123456789abcdef";

json simple_request() {
    return json{{"model", "claude-haiku-4-5-20251001"},
                {"max_tokens", 16},
                {"messages", json::array({json{{"role", "user"}, {"content", "Say hi"}}})}};
}

Client client_for(const MockAnthropic& mock, std::chrono::milliseconds timeout = kDefaultTimeout) {
    return Client(kKey, Settings{mock.base_url(), timeout});
}

TEST(AnthropicClient, SendsTheMessagesRequestWithTheApiHeaders) {
    MockAnthropic mock;
    mock.enqueue(quillory::testing::answer_with_text("  hello  \n"));
    json message = client_for(mock).create_message(simple_request());
    EXPECT_EQ(first_text(message), "hello");

    json requests = mock.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["method"], "POST");
    EXPECT_EQ(requests[0]["path"], "/v1/messages");
    EXPECT_EQ(requests[0]["headers"]["x-api-key"], kKey);
    EXPECT_EQ(requests[0]["headers"]["anthropic-version"], "2023-06-01");
    EXPECT_EQ(requests[0]["headers"]["content-type"], "application/json");
    EXPECT_EQ(requests[0]["body"], simple_request());
}

TEST(AnthropicClient, EveryAnsweredCallAddsItsUsageToTheMeterAndRefusalsAddNothing) {
    MockAnthropic mock;
    auto answer = [](int in, int out, int write, int read) {
        json reply = quillory::testing::answer_with_text("ok");
        reply["usage"] = {{"input_tokens", in},
                          {"output_tokens", out},
                          {"cache_creation_input_tokens", write},
                          {"cache_read_input_tokens", read}};
        return reply;
    };
    mock.enqueue(json::array({answer(100, 10, 4000, 0), json{{"preset", "server_error"}}, answer(50, 5, 0, 4000),
                              json{{"preset", "rate_limited"}}, json{{"raw_body", "not json"}, {"status", 200}}}));
    auto meter = std::make_shared<model_usage::Meter>();
    Client client(kKey, Settings{mock.base_url(), kDefaultTimeout, meter});
    client.create_message(simple_request());
    EXPECT_THROW(client.create_message(simple_request()), ApiError);
    client.create_message(simple_request());
    EXPECT_THROW(client.create_message(simple_request()), ApiError);
    EXPECT_THROW(client.create_message(simple_request()), ResponseError);
    EXPECT_EQ(meter->total(), (model_usage::Usage{150, 15, 4000, 4000, 2}));
}

TEST(AnthropicClient, BaseUrlComesFromTheEnvironmentOrTheDefault) {
    {
        quillory::testing::ScopedEnv unset("ANTHROPIC_BASE_URL", std::nullopt);
        EXPECT_EQ(base_url(), "https://api.anthropic.com");
        EXPECT_EQ(Settings{}.timeout, std::chrono::seconds(60));
    }
    quillory::testing::ScopedEnv set("ANTHROPIC_BASE_URL", "http://127.0.0.1:9/");
    EXPECT_EQ(base_url(), "http://127.0.0.1:9");
    EXPECT_EQ(Settings{}.base_url, "http://127.0.0.1:9");
}

TEST(AnthropicClient, ErrorAnswersCarryStatusTypeMessageAndRetryAfter) {
    struct Case {
        const char* name;
        json answer;
        int status;
        std::string type;
        std::string message;
        std::optional<double> retry_after;
    };
    const Case cases[] = {
        {"unauthorized", {{"preset", "unauthorized"}}, 401, "authentication_error", "invalid x-api-key", std::nullopt},
        {"server error", {{"preset", "server_error"}}, 500, "api_error", "Internal server error", std::nullopt},
        {"overloaded", {{"preset", "overloaded"}}, 529, "overloaded_error", "Overloaded", std::nullopt},
        {"rate limited in seconds",
         {{"preset", "rate_limited"}, {"retry_after", "2"}},
         429,
         "rate_limit_error",
         "Number of request tokens has exceeded your rate limit.",
         2.0},
        {"rate limited in milliseconds",
         {{"preset", "rate_limited"}, {"headers", {{"retry-after-ms", "1500"}}}},
         429,
         "rate_limit_error",
         "Number of request tokens has exceeded your rate limit.",
         1.5},
        {"proxy page",
         {{"status", 502}, {"raw_body", "<html>bad gateway</html>"}, {"content_type", "text/html"}},
         502,
         "",
         "<html>bad gateway</html>",
         std::nullopt},
        {"other 4xx",
         {{"status", 413}, {"error", {{"type", "request_too_large"}, {"message", "Request exceeds the maximum size"}}}},
         413,
         "request_too_large",
         "Request exceeds the maximum size",
         std::nullopt},
    };
    MockAnthropic mock;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        mock.enqueue(c.answer);
        try {
            client_for(mock).create_message(simple_request());
            ADD_FAILURE() << "no error";
        } catch (const ApiError& error) {
            EXPECT_EQ(error.status(), c.status);
            EXPECT_EQ(error.type(), c.type);
            EXPECT_EQ(error.message(), c.message);
            EXPECT_EQ(error.retry_after_seconds(), c.retry_after);
            EXPECT_NE(std::string(error.what()).find("HTTP " + std::to_string(c.status)), std::string::npos);
        }
    }
}

TEST(AnthropicClient, CreditRefusalsBecomeInsufficientCreditsError) {
    MockAnthropic mock;
    for (const char* preset : {"credit_exhausted", "insufficient_credits"}) {
        SCOPED_TRACE(preset);
        mock.enqueue(json{{"preset", preset}});
        try {
            client_for(mock).create_message(simple_request());
            ADD_FAILURE() << "no error";
        } catch (const InsufficientCreditsError& error) {
            EXPECT_STREQ(error.what(),
                         "Your Anthropic API credit balance is too low. Please top up at https://console.anthropic.com "
                         "→ Plans & Billing, then scan again.");
        }
    }
    EXPECT_TRUE(mentions_exhausted_credit("HTTP 400 invalid_request_error: Your credit balance is too low to access"));
    EXPECT_TRUE(mentions_exhausted_credit("type insufficient_credits"));
    EXPECT_FALSE(mentions_exhausted_credit("HTTP 529 overloaded_error: Overloaded"));
}

TEST(AnthropicClient, TheKeyNeverAppearsInAnErrorText) {
    MockAnthropic mock;
    mock.enqueue(json{{"status", 401}, {"error", {{"type", "authentication_error"}, {"message", "bad key " + kKey}}}});
    try {
        client_for(mock).create_message(simple_request());
        ADD_FAILURE() << "no error";
    } catch (const ApiError& error) {
        EXPECT_EQ(std::string(error.what()).find(kKey), std::string::npos);
        EXPECT_NE(std::string(error.what()).find("[redacted]"), std::string::npos);
    }
}

TEST(AnthropicClient, NoAnswerIsAConnectionError) {
    MockAnthropic mock;
    mock.enqueue(json{{"hang", true}, {"hang_ms", 20000}});
    EXPECT_THROW(client_for(mock, std::chrono::milliseconds(300)).create_message(simple_request()), ConnectionError);
    mock.reset();  // releases the hung answer

    Client nowhere(kKey,
                   Settings{"http://127.0.0.1:" + std::to_string(quillory::testing::free_port()), kDefaultTimeout});
    EXPECT_THROW(nowhere.create_message(simple_request()), ConnectionError);
}

TEST(AnthropicClient, AnswersOfTheWrongFormAreResponseErrors) {
    MockAnthropic mock;
    mock.enqueue(json{{"raw_body", "not json"}});
    EXPECT_THROW(client_for(mock).create_message(simple_request()), ResponseError);

    EXPECT_THROW(first_text(json{{"content", json::array()}}), ResponseError);
    EXPECT_THROW(first_text(json::object()), ResponseError);
    EXPECT_THROW(first_text(json{{"content", json::array({json{{"type", "tool_use"}, {"input", json::object()}}})}}),
                 ResponseError);
}

TEST(AnthropicClient, ForcedToolCallsAreFoundByTypeAndName) {
    MockAnthropic mock;
    mock.enqueue(json{{"tool_use", {{"name", "record_score"}, {"input", {{"score", 4}}}}}});
    json request = simple_request();
    request["tools"] = json::array({json{{"name", "record_score"}, {"input_schema", {{"type", "object"}}}}});
    request["tool_choice"] = json{{"type", "tool"}, {"name", "record_score"}};
    json message = client_for(mock).create_message(request);
    EXPECT_EQ(message["stop_reason"], "tool_use");
    EXPECT_EQ(tool_input(message, "record_score"), (json{{"score", 4}}));

    json mixed = {
        {"content", json::array({json{{"type", "text"}, {"text", "thinking"}},
                                 json{{"type", "tool_use"}, {"name", "record_score"}, {"input", {{"score", 2}}}}})}};
    EXPECT_EQ(tool_input(mixed, "record_score"), (json{{"score", 2}}));
    EXPECT_THROW(tool_input(mixed, "other"), ResponseError);
}

}  // namespace
}  // namespace quillory::anthropic_client
