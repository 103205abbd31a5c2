#include "engine/mail/base64_body.h"

#include <gmime/gmime.h>
#include <gtest/gtest.h>

#include <random>

using namespace quillory;

namespace {

// What GMime's own decoder makes of the same text, fed in pieces as its decoding filter feeds it.
std::string gmime_decoded(const std::string& encoded, std::mt19937& random) {
    std::string out(encoded.size() + 8, '\0');
    int state = 0;
    guint32 save = 0;
    size_t written = 0;
    for (size_t at = 0; at < encoded.size();) {
        size_t piece = std::min<size_t>(1 + random() % 40, encoded.size() - at);
        written += g_mime_encoding_base64_decode_step(reinterpret_cast<const unsigned char*>(encoded.data()) + at,
                                                      piece, reinterpret_cast<unsigned char*>(out.data()) + written,
                                                      &state, &save);
        at += piece;
    }
    out.resize(written);
    return out;
}

}  // namespace

TEST(Base64Body, DecodesWhatMailReadersDecode) {
    struct Case {
        std::string encoded;
        std::string decoded;
    };
    for (const Case& c : std::vector<Case>{
             {"SGVsbG8sIHdvcmxk", "Hello, world"},
             {"SGVs\r\nbG8s IHdv\tcmxk", "Hello, world"},  // line breaks and blanks are skipped
             {"SGk=", "Hi"},
             {"SA==", "H"},
             {"SGk=SGVsbG8=", "Hi"},  // the first "=" ends the data
             {"SGVsbG", "Hel"},       // a quartet cut short gives nothing
             {"S===", ""},            // one character before the end mark is not a byte
             {"!!SGk*=", "Hi"},       // characters outside the alphabet are skipped anywhere
             {"", ""},
         })
        EXPECT_EQ(base64_body::decode(c.encoded, std::string::npos), c.decoded) << c.encoded;
}

// The record of a message must not change with the decoder, so it must agree with GMime's byte for
// byte on any text at all, clean or damaged, and on any cut.
TEST(Base64Body, AgreesWithGMimeOnRandomCleanAndDamagedText) {
    g_mime_init();
    std::mt19937 random(20261217);
    const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const std::string damage = "=\r\n \t-.!\x80\xff";
    for (int round = 0; round < 50000; ++round) {
        std::string encoded;
        size_t length = random() % 160;
        int damage_rate = static_cast<int>(random() % 4) * 5;  // none, or one in 20, 10 or 7
        for (size_t i = 0; i < length; ++i)
            encoded += damage_rate && static_cast<int>(random() % 100) < damage_rate ? damage[random() % damage.size()]
                                                                                     : alphabet[random() % 64];
        std::string expected = gmime_decoded(encoded, random);
        ASSERT_EQ(base64_body::decode(encoded, std::string::npos), expected) << encoded;
        size_t cut = random() % (expected.size() + 2);
        ASSERT_EQ(base64_body::decode(encoded, cut), expected.substr(0, cut)) << encoded << " cut at " << cut;
    }
}
