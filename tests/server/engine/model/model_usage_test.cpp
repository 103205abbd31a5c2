/*
 * Checks how the token figures a model reports become a Usage, are kept as a JSON record and are
 * summed. of_answer reads a single reply, of_record and model_of_record read a stored record back,
 * to_json writes one, and Meter gathers Usage values added from several threads. The Usage
 * literals list input, output, cache creation, cache read and then calls.
 */
#include "engine/model/model_usage.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace quillory::model_usage {
namespace {

TEST(ModelUsage, AnAnswersFiguresAreBelievedOnlyAsBoundedNonNegativeIntegers) {
    struct Case {
        const char* name;
        json message;
        Usage expected;
    };
    // A figure of the wrong kind costs just that figure: 2.5 becomes 0, not 2, and the call still
    // counts as 1. 18446744073709551615 is the largest unsigned 64-bit value and would turn into
    // -1 if simply converted to int64_t, yet it must end at the limit and not at 0.
    const Case cases[] = {
        {"all four figures",
         {{"usage",
           {{"input_tokens", 812},
            {"output_tokens", 95},
            {"cache_creation_input_tokens", 4100},
            {"cache_read_input_tokens", 12}}}},
         {812, 95, 4100, 12, 1}},
        {"absent cache figures are 0", {{"usage", {{"input_tokens", 7}, {"output_tokens", 3}}}}, {7, 3, 0, 0, 1}},
        {"no usage block still counts the call", {{"content", json::array()}}, {0, 0, 0, 0, 1}},
        {"usage that is not an object", {{"usage", "plenty"}}, {0, 0, 0, 0, 1}},
        {"negative, fractional, textual and null figures are 0",
         {{"usage",
           {{"input_tokens", -40},
            {"output_tokens", 2.5},
            {"cache_creation_input_tokens", "9"},
            {"cache_read_input_tokens", nullptr}}}},
         {0, 0, 0, 0, 1}},
        {"figures beyond any context window are held at the limit",
         {{"usage", {{"input_tokens", 18446744073709551615ull}, {"output_tokens", kTokenLimitPerCall + 1}}}},
         {kTokenLimitPerCall, kTokenLimitPerCall, 0, 0, 1}},
        {"a message that is not an object", json::array({1, 2}), {0, 0, 0, 0, 1}},
    };
    for (auto& c : cases) EXPECT_EQ(of_answer(c.message), c.expected) << c.name;
}

TEST(ModelUsage, RecordsNeedACallCountAndTheirModelNameIsCut) {
    // Without a numeric call count the whole record is refused, even when its token figures are
    // good.
    EXPECT_EQ(of_record(json{{"input_tokens", 3}}), std::nullopt);
    EXPECT_EQ(of_record(json{{"calls", "2"}}), std::nullopt);
    EXPECT_EQ(of_record(json{{"calls", 2}, {"input_tokens", kTokenLimitPerCall * 3}}),
              (Usage{kTokenLimitPerCall * 3, 0, 0, 0, 2}))
        << "a run's total may exceed what one call may report";
    EXPECT_EQ(model_of_record(json{{"model", std::string(500, 'm')}}), std::string(kModelNameLimit, 'm'));
    EXPECT_EQ(model_of_record(json{{"model", 42}}), "");
}

TEST(ModelUsage, TheMeterSumsAnswersFromSeveralThreadsAndSaturates) {
    Meter meter;
    std::vector<std::thread> threads;
    // 4 threads times 250 adds make 1000 calls, so input must be 2 * 1000 = 2000. A lost update
    // would leave a total short.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 250; ++i) meter.add(Usage{2, 1, 0, 3, 1});
        });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(meter.total(), (Usage{2000, 1000, 0, 3000, 1000}));

    // Adding 5 to the maximum minus 1 would overflow a signed integer, which is undefined
    // behaviour, so the sum has to stop at the maximum. The call count still grows.
    Usage near_full{std::numeric_limits<int64_t>::max() - 1, 0, 0, 0, 0};
    near_full += Usage{5, 0, 0, 0, 1};
    EXPECT_EQ(near_full.input_tokens, std::numeric_limits<int64_t>::max());
    EXPECT_EQ(near_full.calls, 1);
}

TEST(ModelUsage, TheRecordNamesEveryFigureAndTheModel) {
    // Five different values make swapped fields show up.
    EXPECT_EQ(to_json(Usage{1, 2, 3, 4, 5}, "claude-x"), (json{{"model", "claude-x"},
                                                               {"input_tokens", 1},
                                                               {"output_tokens", 2},
                                                               {"cache_creation_input_tokens", 3},
                                                               {"cache_read_input_tokens", 4},
                                                               {"calls", 5}}));
}

}  // namespace
}  // namespace quillory::model_usage
