#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "engine/text/json_util.h"

namespace quillory::salary {

inline constexpr double kHoursPerYear = 2080.0;

// The yearly amount a free-form salary text stands for (its highest figure), or none when no figure
// can be read. Hourly texts and figures below 500 are taken as hourly pay.
std::optional<double> annualise(std::string_view text);

// The classifier's guard on a JOB_LISTING classification: the model's own salary_ok is not trusted
// when a stated salary annualises below the yearly minimum. Returns true when it overrode the answer.
bool apply_salary_guard(json& classification, double min_annual);

// The scan's stricter re-check after job descriptions were read: hourly figures are compared with the
// hourly minimum as they are, yearly ones with the yearly minimum.
bool is_explicitly_below_minimum(std::string_view text, double min_hourly, double min_annual);

// A salary value as the model wrote it: non-empty text, or a bare number as its text.
std::optional<std::string> salary_text(const json& value);

// "1,234,567" for a whole amount, as the log lines and the prompt write money.
std::string with_thousands(long long amount);

}  // namespace quillory::salary
