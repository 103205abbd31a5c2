/*
 * Decodes a raw header value in three steps: unfold removes the line breaks, split cuts the value
 * into plain and encoded pieces, and decode converts each piece to UTF-8 and joins them. Pieces
 * hold undecoded charset bytes until the last step, so a run of words in one charset is converted
 * as a whole.
 */
#include "engine/mail/encoded_words.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <vector>

#include "engine/text/ascii.h"
#include "engine/text/charset.h"
#include "engine/text/utf8.h"

namespace quillory::encoded_words {
namespace {

struct Piece {
    std::string bytes;
    std::optional<std::string> charset;  // none: plain text
};

// begin and end are offsets into the searched value, end lying just past "?=". text is a view into
// that value, so the value must outlive the word.
struct EncodedWord {
    size_t begin = 0;
    size_t end = 0;
    std::string charset;
    char encoding = 'q';
    std::string_view text;
};

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string decode_q(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '_') {
            out += ' ';
        } else if (c == '=' && i + 2 < text.size() + 0 && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
            // "=E9" gives 14 * 16 + 9 = 233, one byte in the word's charset.
            out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            i += 2;
        } else {
            // A '=' without two hex digits after it lands here too and is kept as it is.
            out += c;
        }
    }
    return out;
}

int base64_value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// Lenient: characters outside the alphabet and missing padding are tolerated.
std::string decode_b(std::string_view text) {
    std::string out;
    unsigned buffer = 0;
    int bits = 0;
    for (char c : text) {
        int value = base64_value(c);
        if (value < 0) continue;
        // "TWE=": T (19) and W (22) make 12 bits, giving 'M' with 4 left over; E (4) makes 10
        // bits, giving 'a'. The '=' is skipped and the last 2 bits are dropped.
        buffer = (buffer << 6) | static_cast<unsigned>(value);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((buffer >> bits) & 0xFF);
        }
    }
    return out;
}

// "=?charset?Q|B?text?=" starting at or after `from`.
std::optional<EncodedWord> next_word(std::string_view s, size_t from) {
    // A candidate of the wrong shape only moves the search to the next "=?". A missing '?' or "?="
    // ends it, because a later candidate would lack it as well.
    for (size_t start = s.find("=?", from); start != std::string_view::npos; start = s.find("=?", start + 1)) {
        size_t q1 = s.find('?', start + 2);
        if (q1 == std::string_view::npos) return std::nullopt;
        if (q1 + 2 >= s.size() || s[q1 + 2] != '?') continue;
        char encoding = static_cast<char>(std::tolower(static_cast<unsigned char>(s[q1 + 1])));
        if (encoding != 'q' && encoding != 'b') continue;
        // Starts behind the "?Q?", so that in "=?utf-8?Q?=41?=" the "?=" before 41 is not taken
        // for the end.
        size_t close = s.find("?=", q1 + 3);
        if (close == std::string_view::npos) return std::nullopt;
        EncodedWord word;
        word.begin = start;
        word.end = close + 2;
        // Lower case lets split treat "UTF-8" and "utf-8" as one charset.
        word.charset = ascii::lower(std::string(s.substr(start + 2, q1 - start - 2)));
        word.encoding = encoding;
        word.text = s.substr(q1 + 3, close - q1 - 3);
        return word;
    }
    return std::nullopt;
}

bool is_blank(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isspace(c); });
}

// Removes only CR and LF; the blank that begins a continuation line stays and separates the words.
std::string unfold(std::string_view raw) {
    std::string out;
    out.reserve(raw.size());
    for (char c : raw)
        if (c != '\r' && c != '\n') out += c;
    return out;
}

std::vector<Piece> split(const std::string& value) {
    std::vector<Piece> pieces;
    size_t position = 0;
    bool previous_encoded = false;
    // At the end of the value next_word finds nothing and the loop breaks, so an empty value
    // yields no pieces.
    while (position <= value.size()) {
        auto word = next_word(value, position);
        size_t plain_end = word ? word->begin : value.size();
        std::string_view plain(value.data() + position, plain_end - position);
        // White space between two encoded words is not part of the text (RFC 2047 section 6.2).
        if (!plain.empty() && !(previous_encoded && word && is_blank(plain)))
            pieces.push_back({std::string(plain), {}});
        if (!word) break;
        std::string bytes = word->encoding == 'q' ? decode_q(word->text) : decode_b(word->text);
        // Words holding C3 and A9 in utf-8 become one piece and decode to a single character. A
        // plain piece has no charset, so text between two words keeps them apart.
        if (!pieces.empty() && pieces.back().charset == word->charset)
            pieces.back().bytes += bytes;
        else
            pieces.push_back({std::move(bytes), word->charset});
        previous_encoded = true;
        position = word->end;
    }
    return pieces;
}

}  // namespace

std::string decode(std::string_view raw) {
    std::string joined;
    for (const Piece& piece : split(unfold(raw))) {
        std::string text =
            ascii::trim(piece.charset ? charset::to_utf8(piece.bytes, *piece.charset) : utf8::make_valid(piece.bytes));
        // Skipping pieces that trim to nothing avoids double blanks in the result.
        if (text.empty()) continue;
        if (!joined.empty()) joined += ' ';
        joined += text;
    }
    return joined;
}

}  // namespace quillory::encoded_words
