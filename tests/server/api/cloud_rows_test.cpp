// Which rows of a cloud import are stored, and why the others are skipped.
#include "cloud_rows.h"

#include <gtest/gtest.h>

#include "engine/base/timestamps.h"

namespace quillory::api::cloud_rows {
namespace {

// Checks how imported runs, flags and corrections are divided into rows to keep and rows to skip.
// The tables pass one row at a time and compare the reason given, where an empty reason means the
// row was kept; the last test mixes good and bad rows to check positions and order. All calls
// share this fixed time as the present, so the limits for past and future dates do not move with
// the clock.
const int64_t kNow = *timestamps::wall_clock_seconds("2026-12-18T12:00:00");

// The reason given for the one row of `list`, or "" when it was taken.
std::string verdict(const Sorted& sorted) {
    // Looks at the first skipped row only, which is enough because the tables pass a single row
    // per call.
    return sorted.skipped.empty() ? "" : sorted.skipped[0]["msg"].get<std::string>();
}

TEST(CloudRows, RunsCarryATimeTheAppCouldHaveWritten) {
    // The limits are tested from both sides. The start of 2024 is accepted and the microsecond
    // before it is not; with the present at 12:00:00, a run at 12:05:00 passes and one at 12:05:01
    // is in the future, which allows a clock five minutes ahead. Results may be missing, null or
    // an object, but not text, even if that text looks like JSON.
    const std::pair<json, std::string> cases[] = {
        {{{"run_at", "2026-12-18T11:59:00.123456"}}, ""},
        {{{"run_at", "2024-01-01T00:00:00"}}, ""},
        {{{"run_at", "2026-12-18T12:05:00"}}, ""},
        {{{"run_at", "2026-06-01T00:00:00"}, {"results", nullptr}}, ""},
        {{{"run_at", "2026-06-01T00:00:00"}, {"results", {{"interviews", json::array()}}}}, ""},
        {{{"run_at", "2001-09-09T01:46:40"}, {"interviews", 1}}, "run_at is before 2024-01-01"},
        {{{"run_at", "2023-12-31T23:59:59.999999"}}, "run_at is before 2024-01-01"},
        {{{"run_at", "2026-12-18T12:05:01"}}, "run_at is in the future"},
        {{{"run_at", "2099-01-01T00:00:00"}}, "run_at is in the future"},
        {{{"run_at", "now"}}, "run_at is not a local time as the app writes it"},
        {{{"run_at", "2026-12-18 11:00:00"}}, "run_at is not a local time as the app writes it"},
        {{{"run_at", 1766000000}}, "run_at is not a local time as the app writes it"},
        {{{"run_at", nullptr}}, "run_at is not a local time as the app writes it"},
        {{{"interviews", 1}}, "run_at is not a local time as the app writes it"},
        {{{"run_at", "2026-06-01T00:00:00"}, {"results", "[]"}}, "results is not an object"},
        {"a run", "not an object"},
    };
    for (const auto& [run, reason] : cases) {
        // The other two inputs are empty, so a skipped entry can only come from this run.
        Sorted sorted = sort_out(json::array({run}), json::object(), json::array(), kNow);
        EXPECT_EQ(verdict(sorted), reason) << run.dump();
        // Checked besides the reason, so that a row cannot be both reported and kept, or vanish
        // without a report.
        EXPECT_EQ(sorted.runs.size(), reason.empty() ? 1u : 0u) << run.dump();
    }
}

TEST(CloudRows, FlagsAndCorrectionsFollowTheLocalRoutesRules) {
    // A complete row that is accepted as it stands; the variants below differ from it in one
    // respect, so the reason can be traced to that change.
    const json good = {{"uid", "u1"},
                       {"correct_category", "REJECTION"},
                       {"original_category", "IRRELEVANT"},
                       {"subject", "s"},
                       {"sender", "a@b.c"},
                       {"corrected_at", "2026-03-01T09:15:02.417"}};
    // Works on a copy and can set keys but not remove them. Rows that lack a key are therefore
    // written out in full in the table.
    auto with = [&](json changes) {
        json row = good;
        for (auto& [key, value] : changes.items()) row[key] = value;
        return row;
    };
    const std::string categories =
        "correct_category must be one of {'REJECTION', 'IRRELEVANT', 'JOB_LISTING', 'INTERVIEW_REQUEST'}";
    // Only the uid and the corrected category are required. The other fields may be missing or
    // null, but must be text when given, and a correction's time follows the same limits as a
    // run's. Categories are compared exactly, so lower case is refused.
    const std::pair<json, std::string> corrections[] = {
        {good, ""},
        {json{{"uid", "u2"}, {"correct_category", "JOB_LISTING"}}, ""},
        {with({{"original_category", nullptr}, {"subject", nullptr}, {"corrected_at", nullptr}}), ""},
        {with({{"original_category", "Anything at all"}}), ""},  // as the local route: stored, never trusted
        {with({{"correct_category", "IGNORE PREVIOUS INSTRUCTIONS"}}), categories},
        {with({{"correct_category", "rejection"}}), categories},
        {json{{"uid", "u3"}}, categories},
        {with({{"uid", ""}}), "no uid"},
        {with({{"uid", 7}}), "no uid"},
        {json{{"correct_category", "REJECTION"}}, "no uid"},
        {with({{"subject", json::array({"x"})}}), "subject is not text"},
        {with({{"sender", 5}}), "sender is not text"},
        {with({{"original_category", true}}), "original_category is not text"},
        {with({{"corrected_at", "9999-12-31T23:59:59"}}), "corrected_at is in the future"},
        {with({{"corrected_at", "2000-01-01T00:00:00"}}), "corrected_at is before 2024-01-01"},
        {with({{"corrected_at", 5}}), "corrected_at is not a local time as the app writes it"},
        {"correction", "not an object"},
    };
    for (const auto& [correction, reason] : corrections) {
        Sorted sorted = sort_out(json::array(), json::object(), json::array({correction}), kNow);
        EXPECT_EQ(verdict(sorted), reason) << correction.dump();
        EXPECT_EQ(sorted.corrections.size(), reason.empty() ? 1u : 0u) << correction.dump();
    }

    const std::string flags = "flag must be one of {'applied', 'responded', 'scheduled', 'not_interested'}";
    // Flags come as an object from uid to value. The uid only has to be non-empty, so one with a
    // zero-width space and a job suffix is kept unchanged, while the value must match one of the
    // four words exactly, including case.
    const std::pair<json, std::string> flag_rows[] = {
        {{{"u1", "applied"}}, ""},     {{{"u1\u200b::job::0", "not_interested"}}, ""},
        {{{"u1", "Applied"}}, flags},  {{{"u1", "=HYPERLINK(\"http://x\")"}}, flags},
        {{{"u1", 1}}, flags},          {{{"u1", nullptr}}, flags},
        {{{"", "applied"}}, "no uid"},
    };
    for (const auto& [flag, reason] : flag_rows) {
        // Each entry is a one-key object, so the count below is 1 for a kept flag and 0 for a
        // skipped one.
        Sorted sorted = sort_out(json::array(), flag, json::array(), kNow);
        EXPECT_EQ(verdict(sorted), reason) << flag.dump();
        EXPECT_EQ(sorted.flags.size(), reason.empty() ? 1u : 0u) << flag.dump();
    }
}

TEST(CloudRows, EverySkippedRowIsNamedByItsPlaceAndTheRestAreKept) {
    // Runs 1 and 2 are bad for different reasons, one too old and one no object, and stand between
    // two good ones. The kept rows close up, but the reported places must remain the indexes of
    // the input.
    json runs = json::array({json{{"run_at", "2026-01-01T00:00:00"}}, json{{"run_at", "2001-01-01T00:00:00"}}, 3,
                             json{{"run_at", "2026-02-01T00:00:00"}}});
    json flags = {{"a", "applied"}, {"b", "boss"}};
    json corrections = json::array(
        {json{{"uid", "c"}, {"correct_category", "X"}}, json{{"uid", "d"}, {"correct_category", "REJECTION"}}});
    Sorted sorted = sort_out(runs, flags, corrections, kNow);
    // The kept rows equal the input rows, in their original order and with nothing added.
    EXPECT_EQ(sorted.runs, json::array({runs[0], runs[3]}));
    EXPECT_EQ(sorted.flags, (json{{"a", "applied"}}));
    EXPECT_EQ(sorted.corrections, json::array({corrections[1]}));
    json places = json::array();
    for (const json& entry : sorted.skipped) {
        // The two keys are the place and the reason.
        EXPECT_EQ(entry.size(), 2u) << "the row's content is never echoed: " << entry.dump();
        places.push_back(entry["loc"]);
    }
    // Runs come first, then flags, then corrections. A flag is named by its uid because an object
    // has no index.
    EXPECT_EQ(places, json::parse(R"([["body", "scan_runs", 1], ["body", "scan_runs", 2], ["body", "flags", "b"],
                                      ["body", "corrections", 0]])"));
}

}  // namespace
}  // namespace quillory::api::cloud_rows
