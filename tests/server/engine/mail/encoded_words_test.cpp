/*
 * Runs a table of raw header values through encoded_words::decode and compares each with the UTF-8
 * text it should give. The cases cover both encodings, several charsets, joined and folded words,
 * and malformed input, which is kept or repaired instead of refused.
 */
#include "engine/mail/encoded_words.h"

#include <gtest/gtest.h>

namespace quillory {
namespace {

struct Case {
    // Becomes the name of the test, so it must be unique and made of letters, digits and
    // underscores.
    const char* name;
    std::string raw;
    std::string expected;
};

class EncodedWordsTest : public ::testing::TestWithParam<Case> {};

TEST_P(EncodedWordsTest, Decodes) {
    EXPECT_EQ(encoded_words::decode(GetParam().raw), GetParam().expected);
}

// In split_character each word holds half of the ü, so the bytes have to be joined before the
// charset is applied; converting word by word would give two replacement characters. Blanks
// between two words vanish, those between a word and ordinary text shrink to one, and the ends are
// trimmed. What does not have the full form of an encoded word is returned as it stands.
INSTANTIATE_TEST_SUITE_P(
    Table, EncodedWordsTest,
    ::testing::Values(
        Case{"plain", "Jane Doe <jane@example.com>", "Jane Doe <jane@example.com>"}, Case{"empty", "", ""},
        Case{"blank_only", "   ", ""}, Case{"utf8_base64", "=?UTF-8?B?SsO2cmc=?=", "J\u00f6rg"},
        Case{"utf8_q_with_underscore", "=?utf-8?q?Caf=C3=A9_au_lait?=", "Caf\u00e9 au lait"},
        Case{"latin1_q", "=?ISO-8859-1?Q?Caf=E9?=", "Caf\u00e9"},
        // A character split over two words of one charset survives (RFC 2047 6.2).
        Case{"split_character", "=?UTF-8?B?R3LD?= =?UTF-8?B?vG4=?=", "Gr\u00fcn"},
        Case{"words_of_two_charsets", "=?iso-8859-1?q?Caf=E9?= =?utf-8?q?=E2=9C=93?=", "Caf\u00e9 \u2713"},
        Case{"word_then_address", "=?UTF-8?Q?J=C3=B6rg?= <j@example.de>", "J\u00f6rg <j@example.de>"},
        Case{"text_around_word", "Re:  =?UTF-8?Q?Gr=C3=BC=C3=9Fe?=  from Berlin ", "Re: Gr\u00fc\u00dfe from Berlin"},
        Case{"folded", "=?UTF-8?Q?first?=\r\n =?UTF-8?Q?_second?=", "first second"},
        Case{"unknown_charset_reads_utf8", "=?x-no-such-charset?Q?Ren=C3=A9?=", "Ren\u00e9"},
        Case{"undecodable_bytes_replaced", "=?UTF-8?Q?bad=FFbyte?=", "bad\ufffdbyte"},
        Case{"raw_8bit", "M\xc3\xbcller \xff", "M\u00fcller \ufffd"},
        Case{"bad_base64_is_lenient", "=?UTF-8?B?SGVsbG8*!?=", "Hello"},
        Case{"language_suffix", "=?UTF-8*en?Q?Hi?=", "Hi"},
        Case{"not_an_encoded_word", "=?UTF-8?X?abc?= and =? alone", "=?UTF-8?X?abc?= and =? alone"},
        Case{"unterminated_word", "=?UTF-8?Q?abc", "=?UTF-8?Q?abc"}),
    [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

}  // namespace
}  // namespace quillory
