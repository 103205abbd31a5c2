/*
 * Splits pulled rows into those fit to store and those to skip, with a reason for each skipped
 * row. sort_out passes every row to the checker for its kind; a checker returns the first problem
 * it finds, or nothing when the row is acceptable. Accepted rows are copied unchanged, and refused
 * ones go into one shared list with their place in the request body. Nothing is thrown for a bad
 * row, so the rest of the import carries on.
 */
#include "cloud_rows.h"

#include <optional>
#include <string>

#include "engine/base/timestamps.h"
#include "engine/model/model_answers.h"
#include "validation.h"

namespace quillory::api::cloud_rows {
namespace {

using Problem = std::optional<std::string>;

// A stored time as the backend writes it, within the app's lifetime on any clock near this one.
Problem time_problem(const json& row, const char* key, int64_t now) {
    // A missing key, a value that is not text and text that does not parse all end as an empty
    // optional, and so share one message.
    auto value = row.find(key);
    const auto seconds = value != row.end() && value->is_string()
                             ? timestamps::wall_clock_seconds(value->get_ref<const std::string&>())
                             : std::nullopt;
    if (!seconds) return std::string(key) + " is not a local time as the app writes it";
    // The constant must stay in a form that wall_clock_seconds can parse, because its result is
    // dereferenced without a check. The message shows only the first ten characters, 2024-01-01.
    if (*seconds < *timestamps::wall_clock_seconds(kEarliestTime))
        return std::string(key) + " is before " + std::string(kEarliestTime).substr(0, 10);
    // The skew is 300 seconds and the limit itself is allowed: with now at 1000, a row at 1300
    // passes and one at 1301 is refused.
    if (*seconds > now + std::chrono::seconds(kClockSkew).count()) return std::string(key) + " is in the future";
    return std::nullopt;
}

// Absent and null read as empty text, as the import stores them.
Problem text_problem(const json& row, const char* key) {
    auto it = row.find(key);
    if (it == row.end() || it->is_null() || it->is_string()) return std::nullopt;
    return std::string(key) + " is not text";
}

// run_at is required, while results may be absent or null.
Problem run_problem(const json& run, int64_t now) {
    if (!run.is_object()) return "not an object";
    if (auto problem = time_problem(run, "run_at", now)) return problem;
    auto results = run.find("results");
    if (results != run.end() && !results->is_null() && !results->is_object()) return "results is not an object";
    return std::nullopt;
}

Problem flag_problem(const std::string& uid, const json& flag) {
    if (uid.empty()) return "no uid";
    if (!flag.is_string() || !one_of(flag.get_ref<const std::string&>(), kFlags))
        return "flag must be one of " + as_set(kFlags);
    return std::nullopt;
}

// The rules of POST /email/{uid}/correct: a uid, a known correct_category, texts for the rest.
Problem correction_problem(const json& correction, int64_t now) {
    if (!correction.is_object()) return "not an object";
    auto uid = correction.find("uid");
    if (uid == correction.end() || !uid->is_string() || uid->get_ref<const std::string&>().empty()) return "no uid";
    auto correct = correction.find("correct_category");
    if (correct == correction.end() || !correct->is_string() ||
        !model_answers::is_category(correct->get_ref<const std::string&>()))
        return "correct_category must be one of " + as_set(model_answers::kCategories);
    for (const char* key : {"original_category", "subject", "sender"})
        if (auto problem = text_problem(correction, key)) return problem;
    // Unlike run_at, the time of a correction is optional; it is checked only when present and not
    // null.
    auto corrected_at = correction.find("corrected_at");
    if (corrected_at != correction.end() && !corrected_at->is_null())
        return time_problem(correction, "corrected_at", now);
    return std::nullopt;
}

// `at` is json because it holds an index for runs and corrections but a uid for flags.
void skip(Sorted& sorted, const char* list, json at, std::string problem) {
    sorted.skipped.push_back(json{{"loc", json::array({"body", list, std::move(at)})}, {"msg", std::move(problem)}});
}

}  // namespace

// runs and corrections are read by index and flags by key, so callers must pass two arrays and an
// object. Order is kept and repeated rows are not merged.
Sorted sort_out(const json& runs, const json& flags, const json& corrections, int64_t now) {
    Sorted sorted;
    for (size_t i = 0; i < runs.size(); ++i) {
        if (auto problem = run_problem(runs[i], now))
            skip(sorted, "scan_runs", i, *problem);
        else
            sorted.runs.push_back(runs[i]);
    }
    for (auto it = flags.begin(); it != flags.end(); ++it) {
        if (auto problem = flag_problem(it.key(), *it))
            skip(sorted, "flags", it.key(), *problem);
        else
            sorted.flags[it.key()] = *it;
    }
    for (size_t i = 0; i < corrections.size(); ++i) {
        if (auto problem = correction_problem(corrections[i], now))
            skip(sorted, "corrections", i, *problem);
        else
            sorted.corrections.push_back(corrections[i]);
    }
    return sorted;
}

}  // namespace quillory::api::cloud_rows
