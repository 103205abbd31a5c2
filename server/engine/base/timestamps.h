#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillory::timestamps {

// Local wall-clock time without a zone, ISO 8601 with "T" and six digits of microseconds; the
// fraction is left out when it is exactly zero (2026-03-01T09:15:02.123456, 2026-03-01T09:15:02).
std::string iso_local(std::chrono::system_clock::time_point when);
std::string now_iso_local();

// A local time as above (the fraction may have 1 to 6 digits) as seconds since 1970-01-01T00:00:00 of
// the same wall clock, the fraction dropped; none for any other text or a date that does not exist.
std::optional<int64_t> wall_clock_seconds(std::string_view iso_local_text);
// The local wall clock at `when`, counted the same way.
int64_t wall_clock_seconds(std::chrono::system_clock::time_point when);

}  // namespace quillory::timestamps
