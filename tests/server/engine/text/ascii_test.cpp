#include "engine/text/ascii.h"

#include <gtest/gtest.h>

using namespace quillory;

TEST(AsciiTest, LowerTouchesOnlyAsciiLetters) {
    EXPECT_EQ(ascii::lower("UTF-8"), "utf-8");
    EXPECT_EQ(ascii::lower("ISO-8859-1 [X]"), "iso-8859-1 [x]");
    // Non-ASCII bytes pass unchanged, whatever the process locale thinks of them.
    EXPECT_EQ(ascii::lower("\xc3\x89T\xc3\x89"), "\xc3\x89t\xc3\x89");
    EXPECT_EQ(ascii::lower(std::string("A\0B", 3)), std::string("a\0b", 3));
}

TEST(AsciiTest, TrimRemovesEveryBlankKindAtBothEnds) {
    struct Case {
        const char *in, *out;
    } cases[] = {
        {"", ""},
        {" \t\r\n\f\v", ""},
        {"  imap.example.org\r\n", "imap.example.org"},
        {"\f a b \v", "a b"},
        {"x", "x"},
        {"\xc2\xa0x\xc2\xa0", "\xc2\xa0x\xc2\xa0"},  // a no-break space is text, not a blank
    };
    for (auto& c : cases) EXPECT_EQ(ascii::trim(c.in), c.out) << c.in;
}
