/*
 * Finds pay figures in free text and compares the highest with the user's minimum. annualise turns
 * a text into one yearly amount; apply_salary_guard runs it over the salaries in a classification
 * and corrects the model's verdict. is_explicitly_below_minimum reads the text its own way,
 * comparing hourly pay with the hourly minimum instead of converting it. Texts are decoded to code
 * points first, so word limits also work next to dashes and currency signs.
 */
#include "engine/model/salary.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <set>
#include <vector>

#include "engine/text/utf8.h"

namespace quillory::salary {
namespace {

bool is_digit(char32_t c) {
    // Only the ASCII digits count, the ones strtod can read in to_number.
    return c >= U'0' && c <= U'9';
}

// Whitespace as regular expressions over Unicode text know it.
bool is_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || (c >= 0x1C && c <= 0x1F) || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Letters, digits and "_". Outside ASCII, punctuation and symbol blocks (dashes, currency signs,
// arrows, box drawing) are not word characters, so "$85K–$95K" has a word end after the K.
bool is_word_char(char32_t c) {
    if (c < 0x80) return (c >= U'0' && c <= U'9') || (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || c == U'_';
    if (is_space(c)) return false;
    if (c <= 0xBF)
        return c == 0xAA || c == 0xB2 || c == 0xB3 || c == 0xB5 || c == 0xB9 || c == 0xBA || (c >= 0xBC && c <= 0xBE);
    // × and ÷ are the two signs among the letters from U+00C0 to U+00FF.
    if (c == 0xD7 || c == 0xF7) return false;
    if (c >= 0x2000 && c <= 0x2BFF) return false;
    if ((c >= 0x3000 && c <= 0x303F) || (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF0F)) return false;
    // Whatever is left counts as a letter, so the K in "85Kč" does not end a word and is no
    // thousands sign.
    return true;
}

char32_t ascii_lower(char32_t c) {
    return (c >= U'A' && c <= U'Z') ? c + 32 : c;
}

std::u32string ascii_lower(std::u32string text) {
    // Only ASCII letters change, one for one, so positions in the result are valid in the original
    // too.
    for (auto& c : text) c = ascii_lower(c);
    return text;
}

// `word` (lower case) as a whole word anywhere in `text`, any case.
bool contains_word(const std::u32string& text, std::u32string_view word) {
    const std::u32string lower = ascii_lower(text);
    for (size_t at = lower.find(word); at != std::u32string::npos; at = lower.find(word, at + 1)) {
        size_t end = at + word.size();
        // Both neighbours must be something other than word characters: "$40/hr" contains the word
        // "hr", "three" only its letters.
        if ((at == 0 || !is_word_char(lower[at - 1])) && (end == lower.size() || !is_word_char(lower[end])))
            return true;
    }
    return false;
}

// `first`, one or more blanks or hyphens, `second` ("per hour", "per-hour").
bool contains_phrase(const std::u32string& text, std::u32string_view first, std::u32string_view second) {
    // Unlike contains_word this does not fold case, so the caller has to pass text already in
    // lower case.
    for (size_t at = text.find(first); at != std::u32string::npos; at = text.find(first, at + 1)) {
        size_t end = at + first.size();
        size_t gap = end;
        while (gap < text.size() && (is_space(text[gap]) || text[gap] == U'-')) ++gap;
        // At least one separator is required, so "perhour" does not match. What follows `second`
        // is not checked, so "per hours" does.
        if (gap > end && text.compare(gap, second.size(), second) == 0) return true;
    }
    return false;
}

double to_number(const std::u32string& digits) {
    return std::strtod(utf8::encode(digits).c_str(), nullptr);
}

// True when `at` starts `\s*k\b` (case-insensitive when asked) in `text`.
bool k_suffix_at(const std::u32string& text, size_t at, bool any_case) {
    while (at < text.size() && is_space(text[at])) ++at;
    if (at >= text.size()) return false;
    if (!(text[at] == U'k' || (any_case && text[at] == U'K'))) return false;
    // The k must end its word: "85 k" is a thousands figure, "401 kids" is not.
    return at + 1 == text.size() || !is_word_char(text[at + 1]);
}

// The digit runs the text writes in thousands: a run starting a word, optional decimals, optional
// blanks and a "k" ending a word ("85K" and "85.5 k" make 85 one, "850K" does not). One pass over the
// text, so a text of many figures costs no more than its length.
std::set<std::u32string> thousands_figures(const std::u32string& text) {
    std::set<std::u32string> found;
    size_t at = 0;
    while (at < text.size()) {
        if (!is_digit(text[at]) || (at > 0 && is_word_char(text[at - 1]))) {
            ++at;
            continue;
        }
        size_t end = at;
        while (end < text.size() && is_digit(text[end])) ++end;
        size_t after = end;
        if (after + 1 < text.size() && text[after] == U'.' && is_digit(text[after + 1])) {
            ++after;
            while (after < text.size() && is_digit(text[after])) ++after;
        }
        // The run is stored without its decimals, and annualise cuts its figures the same way
        // before looking them up.
        if (k_suffix_at(text, after, true)) found.insert(text.substr(at, end - at));
        at = end;
    }
    return found;
}

struct Figure {
    // `end` is the position just after the figure, where a search for the "k" begins.
    std::u32string text;
    size_t end = 0;
};

// Figures as written: a run of digits (and commas, when asked) with an optional decimal part.
std::vector<Figure> figures(const std::u32string& text, bool commas_in_run) {
    std::vector<Figure> found;
    size_t i = 0;
    // With commas in the run "100,000" is one figure. A comma standing alone then counts as a run
    // too, which annualise drops once the commas are removed.
    auto in_run = [&](char32_t c) { return is_digit(c) || (commas_in_run && c == U','); };
    while (i < text.size()) {
        if (!in_run(text[i])) {
            ++i;
            continue;
        }
        size_t end = i;
        while (end < text.size() && in_run(text[end])) ++end;
        // The point belongs to the figure only when a digit follows, so a full stop after an
        // amount is left out.
        if (end + 1 < text.size() && text[end] == U'.' && is_digit(text[end + 1])) {
            ++end;
            while (end < text.size() && is_digit(text[end])) ++end;
        }
        found.push_back({text.substr(i, end - i), end});
        i = end;
    }
    return found;
}

std::u32string without(std::u32string text, std::u32string_view drop) {
    std::erase_if(text, [&](char32_t c) { return drop.find(c) != std::u32string_view::npos; });
    return text;
}

std::vector<std::string> stated_salaries(const json& classification) {
    std::vector<std::string> texts;
    // The caller has made sure that this is an object. The email's own salary comes first, then
    // those of the jobs in order, which is also the order in the log line.
    if (auto own = classification.find("salary"); own != classification.end()) {
        if (auto text = salary_text(*own)) texts.push_back(*text);
    }
    auto jobs = classification.find("jobs");
    if (jobs == classification.end() || !jobs->is_array()) return texts;
    for (const json& job : *jobs) {
        if (!job.is_object()) continue;
        if (auto salary = job.find("salary"); salary != job.end()) {
            if (auto text = salary_text(*salary)) texts.push_back(*text);
        }
    }
    return texts;
}

std::string joined(const std::vector<std::string>& texts) {
    std::string out;
    for (const auto& text : texts) out += (out.empty() ? "" : ", ") + text;
    return out;
}

void log_line(const std::string& line) {
    std::cerr << line << std::endl;
    // A failed write leaves an error state that would silence every later line, so it is reset.
    std::cerr.clear();
}

}  // namespace

std::optional<double> annualise(std::string_view text) {
    const std::u32string u = utf8::decode(text);
    const bool hourly = contains_word(u, U"hr") || contains_word(u, U"hour") || contains_word(u, U"hourly");
    const std::set<std::u32string> in_thousands = thousands_figures(u);
    std::optional<double> highest;
    for (const auto& figure : figures(u, true)) {
        std::u32string digits = without(figure.text, U",");
        if (digits.empty()) continue;
        double value = to_number(digits);
        std::u32string whole = digits.substr(0, digits.find(U'.'));
        // In "85-95K" only 95 is written in thousands, so the values are 85 and 95000 and the
        // higher one wins. The lookup goes by the digits, not by their position in the text.
        if (!whole.empty() && in_thousands.contains(whole)) value *= 1000.0;
        if (!highest || value > *highest) highest = value;
    }
    if (!highest) return std::nullopt;
    // A highest figure under 500 is taken as an hourly rate even without a word for it: "$52" is
    // multiplied by kHoursPerYear, while 500 is left as a yearly amount.
    if (hourly || *highest < 500.0) return *highest * kHoursPerYear;
    return *highest;
}

bool apply_salary_guard(json& classification, double min_annual) {
    if (!classification.is_object() || json_util::string_or(classification, "category") != "JOB_LISTING") return false;
    const auto texts = stated_salaries(classification);
    std::optional<double> highest;
    for (const auto& text : texts) {
        auto value = annualise(text);
        if (value && (!highest || *value > *highest)) highest = value;
    }
    // The guard only lowers a verdict. With a minimum of 100000, "$85K-$95K" alone is overridden;
    // beside a second job at "$110K" the highest is 110000 and the answer stays as the model gave
    // it. Salaries without a figure change nothing.
    if (!highest || *highest >= min_annual) return false;
    classification["salary_ok"] = false;
    classification["salary_mentioned"] = true;
    log_line("[SALARY] Override salary_ok=False: parsed max $" + with_thousands(std::llround(*highest)) +
             " < annual min $" + with_thousands(std::llround(min_annual)) + " (from: " + joined(texts) + ")");
    return true;
}

bool is_explicitly_below_minimum(std::string_view text, double min_hourly, double min_annual) {
    if (text.empty()) return false;
    // Dropping the commas joins "100,000" into one run, so figures needs no comma handling here.
    // Lower case is what contains_phrase and the k test below rely on.
    const std::u32string u = without(ascii_lower(utf8::decode(text)), U",$");
    std::optional<double> highest;
    for (const auto& figure : figures(u, false)) {
        double value = to_number(figure.text);
        if (k_suffix_at(u, figure.end, false)) value *= 1000.0;
        // Figures up to 5 are taken for something other than pay, so "2 weeks" gives no verdict.
        // The test follows the scaling, so "5k" counts as 5000.
        if (value > 5.0 && (!highest || value > *highest)) highest = value;
    }
    if (!highest) return false;
    const bool hourly = u.find(U"/h") != std::u32string::npos || contains_phrase(u, U"per", U"hour") ||
                        u.find(U"hourly") != std::u32string::npos || contains_word(u, U"hr");
    const bool annual = u.find(U"/y") != std::u32string::npos || contains_phrase(u, U"per", U"year") ||
                        u.find(U"annual") != std::u32string::npos || u.find(U"yearly") != std::u32string::npos;
    // A text naming both units is judged as hourly.
    if (hourly) return *highest < min_hourly;
    if (annual) return *highest < min_annual;
    // Without a unit the size decides: 45 is compared with the hourly minimum and 120000 with the
    // annual one. A figure in neither range, such as 7 or 750, is too unclear to count as below.
    if (*highest >= 10.0 && *highest <= 500.0) return *highest < min_hourly;
    if (*highest > 1000.0) return *highest < min_annual;
    return false;
}

std::optional<std::string> salary_text(const json& value) {
    if (value.is_string()) {
        std::string text = value.get<std::string>();
        if (!text.empty()) return text;
        return std::nullopt;
    }
    // A model that writes the salary as a bare number still means a salary.
    if (value.is_number()) return json_util::dump_compact(value);
    // Null, which the template asks for when no salary is given, ends here.
    return std::nullopt;
}

std::string with_thousands(long long amount) {
    // The sign is set aside so that only digits are counted for the grouping.
    std::string digits = std::to_string(amount < 0 ? -amount : amount);
    std::string out;
    for (size_t i = 0; i < digits.size(); ++i) {
        // A comma goes where the digits still to come are a multiple of three: 1234567 gets one
        // with 6 left and one with 3 left, giving "1,234,567". Without i > 0, "100000" would begin
        // with a comma.
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return amount < 0 ? "-" + out : out;
}

}  // namespace quillory::salary
