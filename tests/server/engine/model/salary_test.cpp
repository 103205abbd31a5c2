/*
 * Pins down how salary text is turned into figures and compared with pay minimums. One path
 * converts the highest figure in a text to a yearly amount, and a guard uses such amounts to
 * overrule a classification in place. A second check compares hourly and yearly figures each with
 * its own minimum, so the two can disagree on the same text. Most cases sit in tables whose rows
 * are named through SCOPED_TRACE, so a failure shows which input caused it.
 */
#include "engine/model/salary.h"

#include <gtest/gtest.h>

namespace quillory::salary {
namespace {

struct AnnualiseCase {
    const char* text;
    // Empty when the text holds no readable figure, which is distinct from a figure of zero.
    std::optional<double> expected;
};

// Hourly pay counts as 2,080 hours a year, so $45 gives 93,600. A small figure is treated as
// hourly even with no unit: "120" becomes 249,600, while "$1,500 a week" stays 1,500 because the
// week is not converted.
TEST(Annualise, ReadsTheHighestFigureAsAYearlyAmount) {
    const AnnualiseCase cases[] = {
        {"$50/hr", 104000.0},
        {"$45/hr", 93600.0},
        {"$60,000 - $85,000/year", 85000.0},
        {"up to $130K", 130000.0},
        {"85000", 85000.0},
        {"$85K-$95K", 95000.0},
        {"$85K – $95K", 95000.0},
        {"$85k to $95k", 95000.0},
        {"$85.5k", 85500.0},
        {"$40 - $45 per hour", 93600.0},
        {"45 Hourly", 93600.0},
        {"$62 HR", 128960.0},
        {"120", 249600.0},
        {"$1,500 a week", 1500.0},
        {"$850K", 850000.0},
        {"$120,000.50", 120000.5},
        {"100 hours a week, $90,000", 90000.0},  // "hours" is not the word "hour"
        {"850K budget, 85 people", 850000.0},    // 85 is not followed by a k
        {"95 base, 95k with bonus", 95000.0},    // a figure written with a k anywhere counts in thousands
        {"ref x95k, pays 95", 197600.0},         // "x95k" is not the figure 95 written with a k
        {"12 3 45 6.5 k 7", 6500.0},             // 6.5 k makes 6 a thousands figure, the highest
        {"competitive", std::nullopt},
        {",,,", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto value = annualise(c.text);
        // ASSERT leaves the test at the first mismatch, so the rows after it do not run. It also
        // protects the dereference of c.expected below, which would be undefined on an empty
        // optional.
        ASSERT_EQ(value.has_value(), c.expected.has_value());
        if (value) {
            EXPECT_DOUBLE_EQ(*value, *c.expected);
        }
    }
}

// Builds a classification whose flags start opposite to what an override writes, so any change by
// the guard is visible.
json listing(json jobs, json own_salary = nullptr) {
    json classification = {
        {"category", "JOB_LISTING"}, {"salary_mentioned", false}, {"salary_ok", true}, {"jobs", std::move(jobs)}};
    // A null own salary leaves the key out altogether, whereas an empty string is stored and
    // exercises a different input.
    if (!own_salary.is_null()) classification["salary"] = own_salary;
    return classification;
}

TEST(SalaryGuard, OverridesTheModelWhenTheHighestStatedPayIsBelowTheYearlyMinimum) {
    json classification = listing(json::array({json{{"title", "Engineer"}, {"salary", "$85K-$95K"}}}));
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(apply_salary_guard(classification, 100000.0));
    // Ends the capture begun before the guard ran; the override line must be written between the
    // two calls.
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(classification["salary_ok"], false);
    EXPECT_EQ(classification["salary_mentioned"], true);
    // The whole line is compared, including the capitalised False, the grouped thousands, the
    // quoted source text and the newline, so rewording the message breaks this test.
    EXPECT_EQ(log, "[SALARY] Override salary_ok=False: parsed max $95,000 < annual min $100,000 (from: $85K-$95K)\n");
}

TEST(SalaryGuard, LeavesTheClassificationAloneOtherwise) {
    struct Case {
        const char* name;
        json classification;
        double min_annual;
    };
    json low_jobs = json::array({json{{"salary", "$80K"}}});
    json interview = listing(low_jobs);
    // The $80K job would fall below the minimum, so only the category keeps this row from being
    // overridden.
    interview["category"] = "INTERVIEW_REQUEST";
    const Case cases[] = {
        {"highest of own and job salaries passes", listing(json::array({json{{"salary", "$90K"}}}), "$120K"), 100000.0},
        {"hourly pay annualised above the minimum", listing(json::array({json{{"salary", "$50/hr"}}})), 100000.0},
        {"no salary anywhere", listing(json::array({json{{"title", "x"}, {"salary", nullptr}}})), 100000.0},
        {"empty salary texts", listing(json::array({json{{"salary", ""}}}), ""), 100000.0},
        {"unreadable salary", listing(json::array({json{{"salary", "competitive"}}})), 100000.0},
        {"not a listing", interview, 100000.0},
        {"jobs of the wrong shape", listing(json::array({"$10", 5, nullptr})), 100000.0},
        {"jobs not a list", listing("none"), 100000.0},
        {"equal to the minimum", listing(json::array({json{{"salary", "$100K"}}})), 100000.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The guard edits its argument, so it gets a copy and the untouched row serves as the
        // expected result.
        json classification = c.classification;
        EXPECT_FALSE(apply_salary_guard(classification, c.min_annual));
        // Comparing the whole object also shows that salary_mentioned stays false when a salary
        // was found but passed.
        EXPECT_EQ(classification, c.classification);
    }
}

TEST(SalaryGuard, ReadsNumbersAndUsesOnlyTheYearlyMinimum) {
    // The salary here is a JSON number rather than a string, and 80,000 must still be read and
    // found too low.
    json numeric = listing(json::array({json{{"salary", 80000}}}));
    EXPECT_TRUE(apply_salary_guard(numeric, 100000.0));
    json hourly = listing(json::array({json{{"salary", "$45/hr"}}}));
    EXPECT_TRUE(apply_salary_guard(hourly, 100000.0)) << "93,600 a year is below 100,000";
    EXPECT_EQ(hourly["salary_ok"], false);
}

TEST(ExplicitlyBelowMinimum, ComparesHourlyAndYearlyFiguresWithTheirOwnMinimum) {
    struct Case {
        const char* text;
        // False also covers texts that give no usable figure, so it does not mean the pay meets
        // the minimum.
        bool below;
    };
    const Case cases[] = {
        {"", false},
        {"$24.00 - $29.00 per hour", true},
        {"$55/hr", false},
        {"$45/hr", true},
        {"$45 hourly", true},
        {"$45/h", true},
        {"$45 per-hour", true},
        {"$45 hr", true},
        {"$52 hr", false},
        {"$90,000/yr", true},
        {"$90,000 per year", true},
        {"$120,000 per year", false},
        {"$90K annual", true},
        {"$95k", true},  // neither: above 1000, yearly minimum
        {"$105k", false},
        {"$45", true},  // neither: 10 to 500, hourly minimum
        {"$60", false},
        {"$700", false},           // neither range
        {"$8", false},             // neither range
        {"5 days a week", false},  // nothing above 5
        {"DOE", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // The hourly minimum comes first, then the yearly one. For "$24.00 - $29.00 per hour" the
        // top figure, 29, is set against 50.
        EXPECT_EQ(is_explicitly_below_minimum(c.text, 50.0, 100000.0), c.below);
    }
}

TEST(ExplicitlyBelowMinimum, DoesNotAnnualiseHourlyPayUnlikeTheGuard) {
    // 45 an hour clears a 40 hourly minimum, though 93,600 a year would not clear 100,000.
    EXPECT_FALSE(is_explicitly_below_minimum("$45/hr", 40.0, 100000.0));
    json classification = listing(json::array({json{{"salary", "$45/hr"}}}));
    EXPECT_TRUE(apply_salary_guard(classification, 100000.0));
}

// 999 and 1000 sit on either side of the first separator, and -5000 checks that the sign is not
// counted as a digit.
TEST(WithThousands, GroupsDigitsByThree) {
    EXPECT_EQ(with_thousands(0), "0");
    EXPECT_EQ(with_thousands(999), "999");
    EXPECT_EQ(with_thousands(1000), "1,000");
    EXPECT_EQ(with_thousands(1234567), "1,234,567");
    EXPECT_EQ(with_thousands(-5000), "-5,000");
}

}  // namespace
}  // namespace quillory::salary
