#pragma once

#include <chrono>
#include <cstdint>

#include "engine/text/json_util.h"

// Rows pulled from the cloud are outside input like any other: each is checked on its own before the
// import stores it, by the rules the local routes apply, and one unusable row never stops the others.
namespace quillory::api::cloud_rows {

// The earliest time a stored run or correction can carry. No copy of the app ran before 2024, so an
// older time is not one it wrote; a fixed date, because runs are kept for good and a relative bound
// would start refusing genuine old rows one day.
inline constexpr const char* kEarliestTime = "2024-01-01T00:00:00";
// How far ahead of this machine's clock another machine's clock may run.
inline constexpr std::chrono::minutes kClockSkew{5};

// The rows of one import that may be stored, and why each of the others may not:
// [{"loc": ["body", "scan_runs", 3], "msg": "run_at is in the future"}, ...].
struct Sorted {
    json runs = json::array();
    json flags = json::object();
    json corrections = json::array();
    json skipped = json::array();
};

// `now` is this machine's wall clock (timestamps::wall_clock_seconds).
Sorted sort_out(const json& runs, const json& flags, const json& corrections, int64_t now);

}  // namespace quillory::api::cloud_rows
