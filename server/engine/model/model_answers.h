#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "engine/text/json_util.h"

// The model's answers are outside input: they decide what is stored, shown and fetched, so each is
// checked against the shape the prompts ask for before anything uses it.
namespace quillory::model_answers {

inline constexpr size_t kMaxJobs = 30;  // as many as the links an email may send
inline constexpr size_t kMaxTextLength = 1000;
inline constexpr size_t kMaxFieldLength = 300;
inline constexpr size_t kMaxLinkLength = 2048;
inline constexpr size_t kMaxRequirements = 5;
inline constexpr int kLowestGrade = 1;
inline constexpr int kHighestGrade = 5;

// The classification categories, in the order refusals name them.
inline constexpr const char* kCategories[] = {"REJECTION", "IRRELEVANT", "JOB_LISTING", "INTERVIEW_REQUEST"};
bool is_category(std::string_view text);

// The answer's known keys, each checked; unknown keys are dropped. A missing key stays missing (readers
// accept that); a key of the wrong type or size makes the whole answer unusable.
struct Checked {
    std::optional<json> value;
    std::string problem;  // names the key at fault, never its value
};

Checked check_classification(const json& answer);
Checked check_grading(const json& answer);

}  // namespace quillory::model_answers
