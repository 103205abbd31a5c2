/*
 * Turns a parsed model answer into a JSON object that holds the known keys and nothing else, or
 * into a short text saying why the answer was refused. Each answer shape is a table pairing a key
 * with a rule, and check_object walks that table for both public checks. A rule returns the value
 * to store, or nullopt to refuse it, and one refusal ends the whole check. The job list rule calls
 * check_object again for each job, so nested objects are filtered the same way.
 */
#include "engine/model/model_answers.h"

#include <cmath>
#include <functional>
#include <string_view>

#include "engine/text/utf8.h"

namespace quillory::model_answers {
namespace {

using Rule = std::function<std::optional<json>(const json&)>;

// What the rule returns is stored, not what the model sent, so a rule may also normalise a value.
struct Field {
    const char* key;
    Rule rule;
};

Rule text(size_t limit) {
    return [limit](const json& value) -> std::optional<json> {
        if (value.is_null()) return value;
        // The type test must come first, because get_ref throws on a value that is not a string. A
        // text exactly at the limit passes.
        if (!value.is_string() || utf8::length(value.get_ref<const std::string&>()) > limit) return std::nullopt;
        return value;
    };
}

Rule flag() {
    return [](const json& value) -> std::optional<json> {
        if (value.is_null() || value.is_boolean()) return value;
        return std::nullopt;
    };
}

// A whole number in the grade range; 4.0 reads as 4.
std::optional<int> grade(const json& value) {
    if (!value.is_number()) return std::nullopt;
    double number = value.get<double>();
    // The range is tested before the cast, since converting a double that does not fit an int is
    // undefined. 4.5 fails the floor test, while 0 and 6 fail the range.
    if (std::floor(number) != number || number < kLowestGrade || number > kHighestGrade) return std::nullopt;
    return static_cast<int>(number);
}

Rule grade_or_null() {
    return [](const json& value) -> std::optional<json> {
        if (value.is_null()) return value;
        if (auto number = grade(value)) return json(*number);
        return std::nullopt;
    };
}

Rule one_of_categories() {
    return [](const json& value) -> std::optional<json> {
        if (!value.is_string() || !is_category(value.get_ref<const std::string&>())) return std::nullopt;
        return value;
    };
}

// `required` demands only that the key is present; its value is still judged by its rule. Without
// it, an empty object passes and yields an empty object.
Checked check_object(const json& answer, const std::vector<Field>& fields, const char* required = nullptr) {
    if (!answer.is_object()) return {std::nullopt, "not an object"};
    if (required && !answer.contains(required)) return {std::nullopt, std::string("no ") + required};
    json kept = json::object();
    for (const Field& field : fields) {
        auto found = answer.find(field.key);
        if (found == answer.end()) continue;
        auto value = field.rule(*found);
        // This tests for a refusal, not for null: an optional holding a JSON null is engaged, so
        // an accepted null is stored.
        if (!value) return {std::nullopt, std::string("unusable ") + field.key};
        kept[field.key] = std::move(*value);
    }
    return {std::move(kept), {}};
}

const std::vector<Field>& job_fields() {
    static const std::vector<Field> fields = {{"title", text(kMaxFieldLength)},
                                              {"company", text(kMaxFieldLength)},
                                              {"location", text(kMaxFieldLength)},
                                              {"salary", text(kMaxFieldLength)},
                                              {"link", text(kMaxLinkLength)}};
    return fields;
}

// One unusable job refuses the list, and with it the whole classification, reported as "unusable
// jobs". Null is refused too, but an empty array passes.
Rule job_list() {
    return [](const json& value) -> std::optional<json> {
        if (!value.is_array() || value.size() > kMaxJobs) return std::nullopt;
        json jobs = json::array();
        for (const json& job : value) {
            auto checked = check_object(job, job_fields());
            if (!checked.value) return std::nullopt;
            jobs.push_back(std::move(*checked.value));
        }
        return jobs;
    };
}

// The prompt asks for up to five; a longer list loses its tail rather than the whole grading.
Rule requirement_list() {
    return [](const json& value) -> std::optional<json> {
        if (value.is_null()) return json::array();
        if (!value.is_array()) return std::nullopt;
        json kept = json::array();
        for (const json& item : value) {
            // Items beyond the fifth are checked as well: seven good strings keep the first five,
            // but a number in sixth place refuses the list.
            if (!item.is_string() || utf8::length(item.get_ref<const std::string&>()) > kMaxFieldLength)
                return std::nullopt;
            if (kept.size() < kMaxRequirements) kept.push_back(item);
        }
        return kept;
    };
}

}  // namespace

// The comparison is exact, so "rejection" in lower case is no category.
bool is_category(std::string_view text) {
    for (std::string_view category : kCategories)
        if (text == category) return true;
    return false;
}

Checked check_classification(const json& answer) {
    static const std::vector<Field> fields = {{"category", one_of_categories()},
                                              {"priority",
                                               [](const json& v) -> std::optional<json> {
                                                   // Unlike match_score in a grading, a null priority
                                                   // is refused; 3.0 is stored as 3.
                                                   if (auto number = grade(v)) return json(*number);
                                                   return std::nullopt;
                                               }},
                                              {"summary", text(kMaxTextLength)},
                                              {"action", text(kMaxTextLength)},
                                              {"company", text(kMaxFieldLength)},
                                              {"role", text(kMaxFieldLength)},
                                              {"salary", text(kMaxFieldLength)},
                                              {"salary_mentioned", flag()},
                                              {"salary_ok", flag()},
                                              {"resume_match", flag()},
                                              {"location_ok", flag()},
                                              {"jobs", job_list()}};
    return check_object(answer, fields, "category");
}

// No key is required here, so callers must cope with a usable result that has no keys.
Checked check_grading(const json& answer) {
    static const std::vector<Field> fields = {{"resume_match", flag()},
                                              {"match_score", grade_or_null()},
                                              {"match_notes", text(kMaxTextLength)},
                                              {"key_requirements", requirement_list()},
                                              {"salary", text(kMaxFieldLength)},
                                              {"remote_ok", flag()}};
    return check_object(answer, fields);
}

}  // namespace quillory::model_answers
