/*
 * Writes local times as ISO 8601 text and turns such text, or a time point, into seconds on the
 * local wall clock. Both forms of wall_clock_seconds() count calendar fields with
 * days_from_civil() and ignore the zone, so their results can be compared with each other but are
 * not Unix time. A difference between two of them shifts by the clock change when daylight saving
 * starts or ends in between.
 */
#include "engine/base/timestamps.h"

#include <cstdio>
#include <ctime>

namespace quillory::timestamps {
namespace {

// Days from 1970-01-01 to the given date of the proleptic Gregorian calendar (H. Hinnant's days_from_civil).
int64_t days_from_civil(int64_t year, unsigned month, unsigned day) {
    // January and February count as the end of the previous year, which puts the leap day last and
    // keeps the month formula regular.
    year -= month <= 2;
    // Division truncates toward zero, so negative years are shifted first to round down: year -1
    // falls in era -1, not 0.
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const unsigned year_of_era = static_cast<unsigned>(year - era * 400);
    const unsigned day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const unsigned day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    // For 1970-01-01 the year is 1969, the era 4, the year of era 369 and the day of year 306.
    // That gives day 135080 of the era, and 584388 + 135080 - 719468 = 0.
    return era * 146097 + static_cast<int64_t>(day_of_era) - 719468;
}

unsigned days_in_month(int64_t year, unsigned month) {
    static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : kDays[month - 1];
}

// The digits at [at, at + count) as a number, or none when any of them is not a digit.
std::optional<unsigned> digits(std::string_view text, size_t at, size_t count) {
    unsigned value = 0;
    // Nothing checks the bounds here; the caller must know that at + count lies within the text.
    for (size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
        value = value * 10 + static_cast<unsigned>(text[i] - '0');
    }
    return value;
}

}  // namespace

std::string iso_local(std::chrono::system_clock::time_point when) {
    using namespace std::chrono;
    auto micros_total = duration_cast<microseconds>(when.time_since_epoch()).count();
    auto seconds_total = micros_total / 1000000;
    auto micros = micros_total % 1000000;
    // Before 1970 the remainder is negative: -250000 microseconds become second -1 plus 750000, so
    // the fraction can be printed as a positive number.
    if (micros < 0) {
        micros += 1000000;
        seconds_total -= 1;
    }
    std::time_t t = static_cast<std::time_t>(seconds_total);
    std::tm local{};
    localtime_r(&t, &local);
    char buffer[64];
    std::strftime(buffer, sizeof(buffer), "%Y-%m-%dT%H:%M:%S", &local);
    std::string text(buffer);
    if (micros != 0) {
        char fraction[16];
        // Padded to six digits, so 1500 microseconds read ".001500" and not ".1500".
        std::snprintf(fraction, sizeof(fraction), ".%06lld", static_cast<long long>(micros));
        text += fraction;
    }
    return text;
}

std::string now_iso_local() {
    return iso_local(std::chrono::system_clock::now());
}

std::optional<int64_t> wall_clock_seconds(std::string_view text) {
    constexpr std::string_view kShape = "dddd-dd-ddTdd:dd:dd";
    if (text.size() < kShape.size()) return std::nullopt;
    for (size_t i = 0; i < kShape.size(); ++i)
        if (kShape[i] != 'd' && text[i] != kShape[i]) return std::nullopt;
    if (text.size() > kShape.size()) {
        // The text is longer than the shape here, so this cannot wrap. A lone trailing "." gives 0
        // and is refused.
        const size_t fraction = text.size() - kShape.size() - 1;
        if (text[kShape.size()] != '.' || fraction < 1 || fraction > 6 || !digits(text, kShape.size() + 1, fraction))
            return std::nullopt;
    }
    auto year = digits(text, 0, 4), month = digits(text, 5, 2), day = digits(text, 8, 2);
    auto hour = digits(text, 11, 2), minute = digits(text, 14, 2), second = digits(text, 17, 2);
    if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
    // The month is tested before days_in_month() uses it as an index; the order of these
    // conditions matters.
    if (*month < 1 || *month > 12 || *day < 1 || *day > days_in_month(*year, *month) || *hour > 23 || *minute > 59 ||
        *second > 59)
        return std::nullopt;
    return days_from_civil(*year, *month, *day) * 86400 + *hour * 3600 + *minute * 60 + *second;
}

int64_t wall_clock_seconds(std::chrono::system_clock::time_point when) {
    std::time_t t = std::chrono::system_clock::to_time_t(when);
    std::tm local{};
    localtime_r(&t, &local);
    // tm_year counts from 1900 and tm_mon from 0, hence the two corrections.
    return days_from_civil(local.tm_year + 1900, static_cast<unsigned>(local.tm_mon + 1),
                           static_cast<unsigned>(local.tm_mday)) *
               86400 +
           local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec;
}

}  // namespace quillory::timestamps
