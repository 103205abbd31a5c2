/*
 * Checks conversion from a named charset to UTF-8, and the guess of a charset from bytes alone. A
 * table feeds one parameterised test that compares whole results. Bytes that don't fit the charset
 * come out as U+FFFD, and an empty or unknown name is read as UTF-8.
 */
#include "engine/text/charset.h"

#include <gtest/gtest.h>

namespace quillory {
namespace {

// The name becomes the suffix of the test's name, so it must be unique and hold only letters,
// digits and underscores.
struct Case {
    const char* name;
    std::string bytes;
    std::string charset;
    std::string utf8;
};

class CharsetTest : public ::testing::TestWithParam<Case> {};

TEST_P(CharsetTest, Converts) {
    EXPECT_EQ(charset::to_utf8(GetParam().bytes, GetParam().charset), GetParam().utf8);
}

// Literals are split where a hex escape would swallow the next letter, as \xfe would the A. The
// UTF-16 case passes its length, 4, to keep the final NUL: FF FE marks little-endian order and 41
// 00 is A. In the last case only FF is replaced, and 96 7B still reads as one pair.
INSTANTIATE_TEST_SUITE_P(Table, CharsetTest,
                         ::testing::Values(Case{"latin1", "Caf\xe9", "ISO-8859-1", "Caf\u00e9"},
                                           Case{"latin1_alias", "Caf\xe9", "latin1", "Caf\u00e9"},
                                           Case{"quoted_name", "Caf\xe9", "\"iso-8859-1\"", "Caf\u00e9"},
                                           Case{"windows1252", "\x93quoted\x94", "windows-1252", "\u201cquoted\u201d"},
                                           Case{"shift_jis", "\x93\xfa\x96\x7b", "Shift_JIS", "\u65e5\u672c"},
                                           Case{"utf16",
                                                std::string("\xff\xfe"
                                                            "A\0",
                                                            4),
                                                "UTF-16", "A"},
                                           Case{"utf8_valid", "Gr\u00fc\u00dfe", "utf-8", "Gr\u00fc\u00dfe"},
                                           Case{"utf8_invalid",
                                                "a\xff"
                                                "b\xc3",
                                                "UTF8", "a\ufffdb\ufffd"},
                                           Case{"no_charset_reads_utf8", "\xc3\xa9\xff", "", "\u00e9\ufffd"},
                                           Case{"unknown_reads_utf8", "\xc3\xa9", "x-klingon", "\u00e9"},
                                           Case{"ascii_with_8bit", "a\xe9", "us-ascii", "a\ufffd"},
                                           Case{"bad_byte_inside_multibyte", "\x93\xfa\xff\x96\x7b", "Shift_JIS",
                                                "\u65e5\ufffd\u672c"}),
                         [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

TEST(CharsetDetectTest, GuessesOrSaysNothing) {
    std::string russian;
    // 40 rounds of 11 bytes: a guess needs a longer sample, since a few bytes fit many single-byte
    // charsets.
    for (int i = 0; i < 40; ++i) russian += "\xcf\xf0\xe8\xe2\xe5\xf2 \xec\xe8\xf0 ";  // cp1251
    EXPECT_EQ(charset::detect(russian), "WINDOWS-1251");
    // No guess is an empty name, which to_utf8 takes as UTF-8.
    EXPECT_EQ(charset::detect(""), "");
    EXPECT_TRUE(charset::is_known("koi8-r"));
    EXPECT_FALSE(charset::is_known("x-klingon"));
}

}  // namespace
}  // namespace quillory
