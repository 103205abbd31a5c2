#pragma once

#include <nlohmann/json.hpp>

// The `score_job` tool as the scorer sends it: its input schema fixes the fields of a ScoutScore.
namespace ScoreJobTool {

nlohmann::ordered_json definition();

}  // namespace ScoreJobTool
