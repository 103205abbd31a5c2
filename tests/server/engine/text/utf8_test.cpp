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
    EXPECT_EQ(utf8::make_valid("a\xff"
                               "b"),
              "a\uFFFD"
              "b");
    EXPECT_EQ(utf8::make_valid("\xe6\x97"), "\uFFFD\uFFFD") << "a truncated sequence";
    EXPECT_EQ(utf8::make_valid("\xc0\xaf"), "\uFFFD\uFFFD") << "an overlong form";
    EXPECT_EQ(utf8::make_valid("\xed\xa0\x80"), "\uFFFD\uFFFD\uFFFD") << "a surrogate";
    EXPECT_EQ(utf8::encode(utf8::decode("Grüße 😀")), "Grüße 😀");
}

TEST(Timestamps, IsoLocalWithMicrosecondsLeftOutWhenZero) {
    using namespace std::chrono;
    setenv("TZ", "UTC", 1);
    tzset();
    auto base = system_clock::time_point(seconds(1772356502));  // 2026-03-01T09:15:02Z
    EXPECT_EQ(timestamps::iso_local(base), "2026-03-01T09:15:02");
    EXPECT_EQ(timestamps::iso_local(base + microseconds(123456)), "2026-03-01T09:15:02.123456");
    EXPECT_EQ(timestamps::iso_local(base + microseconds(7)), "2026-03-01T09:15:02.000007");
}
