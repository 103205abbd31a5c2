#pragma once

#include <chrono>
#include <string>

namespace quillory::timestamps {

// Local wall-clock time without a zone, ISO 8601 with "T" and six digits of microseconds; the
// fraction is left out when it is exactly zero (2026-03-01T09:15:02.123456, 2026-03-01T09:15:02).
std::string iso_local(std::chrono::system_clock::time_point when);
std::string now_iso_local();

}  // namespace quillory::timestamps
