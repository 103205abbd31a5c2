/*
 * Checks UTF-8 counting, cutting and repair, then the writing and reading of local timestamps. The
 * validity check and the repair are run over the same texts, so that they can't drift apart. The
 * timestamp tests set TZ, which the whole process shares, and call tzset after each change so that
 * the C library takes it up.
 */
#include "engine/text/utf8.h"

#include <gtest/gtest.h>

#include "engine/base/timestamps.h"

using namespace quillory;

TEST(Utf8, CountsAndCutsByCharacters) {
    struct Case {
        std::string text;
        size_t length;
        std::string first_two;
    };
    for (const Case& c :
         std::vector<Case>{{"abc", 3, "ab"}, {"Grüße", 5, "Gr"}, {"日本語", 3, "日本"}, {"😀x", 2, "😀x"}, {"", 0, ""}}) {
        EXPECT_EQ(utf8::length(c.text), c.length) << c.text;
        EXPECT_EQ(utf8::prefix(c.text, 2), c.first_two) << c.text;
    }
}

TEST(Utf8, InvalidBytesBecomeReplacementCharacters) {
    // The literal is split because b is a hex digit and would join the escape before it.
    EXPECT_EQ(utf8::make_valid("a\xff"
                               "b"),
              "a\uFFFD"
              "b");
    // Each byte of a bad sequence gets its own replacement character, so these two bytes give two,
    // and the three-byte surrogate below gives three.
    EXPECT_EQ(utf8::make_valid("\xe6\x97"), "\uFFFD\uFFFD") << "a truncated sequence";
    EXPECT_EQ(utf8::make_valid("\xc0\xaf"), "\uFFFD\uFFFD") << "an overlong form";
    EXPECT_EQ(utf8::make_valid("\xed\xa0\x80"), "\uFFFD\uFFFD\uFFFD") << "a surrogate";
    EXPECT_EQ(utf8::encode(utf8::decode("Grüße 😀")), "Grüße 😀");
}

// The validity check skips ASCII a word at a time: a bad or good sequence must be seen wherever it
// falls in that word, and whatever the check says, repair must agree with it.
TEST(Utf8, ValidityAgreesWithRepairWhereverASequenceFallsInARunOfAscii) {
    struct Case {
        std::string sequence;
        bool valid;
        std::string repaired;
    };
    // F4 90 80 80 would encode U+110000, one past the last code point, and a lone 80 is a
    // continuation byte with nothing to continue.
    const std::vector<Case> cases{
        {"\xff", false, "\uFFFD"},
        {"\xc0\xaf", false, "\uFFFD\uFFFD"},
        {"\xed\xa0\x80", false, "\uFFFD\uFFFD\uFFFD"},
        {"\xf4\x90\x80\x80", false, "\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"\x80", false, "\uFFFD"},
        {"ü", true, "ü"},
        {"€", true, "€"},
        {"😀", true, "😀"},
    };
    for (const Case& c : cases) {
        // The ASCII around the sequence adds up to 17 bytes, so the sequence starts at each offset
        // of an 8-byte word at least twice, straddles word borders, and also stands at the very
        // start and the very end.
        for (size_t at = 0; at <= 17; ++at) {
            std::string before(at, 'a'), after(17 - at, 'b');
            std::string text = before + c.sequence + after;
            EXPECT_EQ(utf8::is_valid(text), c.valid) << at << ": " << c.repaired;
            EXPECT_EQ(utf8::make_valid(text), before + c.repaired + after) << at;
        }
        // A sequence cut off by the end of the text.
        if (c.sequence.size() > 1) EXPECT_FALSE(utf8::is_valid(std::string(9, 'a') + c.sequence.substr(0, 1)));
    }
    EXPECT_EQ(utf8::prefix("a\xff", 5), "a\uFFFD") << "a text shorter than the cut is still repaired";
    EXPECT_EQ(utf8::prefix("ab\xc3\xbc", 3), "abü") << "three characters in four bytes";
}

TEST(Timestamps, IsoLocalWithMicrosecondsLeftOutWhenZero) {
    using namespace std::chrono;
    setenv("TZ", "UTC", 1);
    tzset();
    auto base = system_clock::time_point(seconds(1772356502));  // 2026-03-01T09:15:02Z
    EXPECT_EQ(timestamps::iso_local(base), "2026-03-01T09:15:02");
    EXPECT_EQ(timestamps::iso_local(base + microseconds(123456)), "2026-03-01T09:15:02.123456");
    // The fraction is padded to six digits: 7 microseconds are .000007, not .7.
    EXPECT_EQ(timestamps::iso_local(base + microseconds(7)), "2026-03-01T09:15:02.000007");
}

TEST(Timestamps, WallClockSecondsReadOnlyTheFormTheAppWrites) {
    // A fraction of one to six digits is accepted and dropped, while seven digits or a bare dot
    // refuse the whole text, as does any zone suffix. Days are checked against the calendar: 2000
    // has a February 29 and 1900 has none. "+026" has the right length, but a sign can't stand in
    // for a digit.
    const std::pair<const char*, std::optional<int64_t>> cases[] = {
        {"1970-01-01T00:00:00", 0},
        {"2026-03-01T09:15:02", 1772356502},
        {"2026-03-01T09:15:02.123456", 1772356502},
        {"2026-03-01T09:15:02.4", 1772356502},
        {"2024-02-29T23:59:59", 1709251199},
        {"2000-02-29T00:00:00", 951782400},
        {"2026-03-01T09:15:02.1234567", std::nullopt},
        {"2026-03-01T09:15:02.", std::nullopt},
        {"2026-03-01T09:15:02Z", std::nullopt},
        {"2026-03-01T09:15:02+01:00", std::nullopt},
        {"2026-03-01 09:15:02", std::nullopt},
        {"2026-03-01", std::nullopt},
        {"2025-02-29T00:00:00", std::nullopt},
        {"1900-02-29T00:00:00", std::nullopt},
        {"2026-13-01T00:00:00", std::nullopt},
        {"2026-04-31T00:00:00", std::nullopt},
        {"2026-03-01T24:00:00", std::nullopt},
        {"2026-03-01T09:60:00", std::nullopt},
        {"2026-03-01T09:15:60", std::nullopt},
        {"+026-03-01T09:15:02", std::nullopt},
        {"now", std::nullopt},
        {"", std::nullopt},
    };
    for (auto [text, seconds] : cases) EXPECT_EQ(timestamps::wall_clock_seconds(text), seconds) << text;

    setenv("TZ", "KIR-14", 1);  // UTC+14 (POSIX writes the offset west of UTC): the wall clock, not UTC
    tzset();
    auto base = std::chrono::system_clock::time_point(std::chrono::seconds(1772356502));
    // At UTC+14 the clock shows 23:15:02 on the same day, and the result counts that reading as if
    // it were UTC, hence 14 * 3600 seconds more.
    EXPECT_EQ(timestamps::wall_clock_seconds(base), 1772356502 + 14 * 3600);
    // Reading the clock directly and reading back the text written for the same moment must agree
    // in a zone other than UTC too.
    EXPECT_EQ(timestamps::wall_clock_seconds(base), timestamps::wall_clock_seconds(timestamps::iso_local(base)));
    // Tests that run later in this process would otherwise inherit the UTC+14 zone.
    setenv("TZ", "UTC", 1);
    tzset();
}
