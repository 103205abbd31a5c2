/*
 * Converts between UTF-8 and code points, and measures, cuts and repairs text by code point.
 * Decoding, counting, cutting and repairing share one stepping function, so they agree on where a
 * character ends and count each rejected byte as one. The validity check is a separate, faster
 * loop that must accept exactly what the stepping function decodes without a rejection, because
 * repair returns the text unchanged when it passes.
 */
#include "engine/text/utf8.h"

#include <cstdint>
#include <cstring>

namespace quillory::utf8 {
namespace {

// Decodes one code point at `i`, advancing it; invalid input yields U+FFFD and advances one byte.
char32_t next(std::string_view s, size_t& i) {
    // The caller guarantees i < s.size(). E2 82 AC gives 2, then 0x82, then 0x20AC.
    auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = byte(i);
    if (c < 0x80) {
        ++i;
        return c;
    }
    int extra = 0;
    char32_t cp = 0;
    char32_t min = 0;
    if ((c & 0xE0) == 0xC0) {
        extra = 1, cp = c & 0x1F, min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
        extra = 2, cp = c & 0x0F, min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
        extra = 3, cp = c & 0x07, min = 0x10000;
    } else {
        ++i;
        return 0xFFFD;
    }
    for (int k = 1; k <= extra; ++k) {
        if (i + k >= s.size() || (byte(i + k) & 0xC0) != 0x80) {
            // Only the lead byte is skipped, so the bytes after it are read afresh: E2 82 41 gives
            // two U+FFFD and then "A".
            ++i;
            return 0xFFFD;
        }
        cp = (cp << 6) | (byte(i + k) & 0x3F);
    }
    // The minimum rejects overlong forms: C0 AF would decode to 0x2F, which fits in one byte.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++i;
        return 0xFFFD;
    }
    i += static_cast<size_t>(extra) + 1;
    return cp;
}

// Does not check the code point: callers pass no surrogates and nothing past 0x10FFFF. 0x20AC is
// written as E2 82 AC.
void append(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

}  // namespace

std::u32string decode(std::string_view text) {
    std::u32string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) out.push_back(next(text, i));
    return out;
}

std::string encode(std::u32string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char32_t cp : text) append(out, cp);
    return out;
}

size_t length(std::string_view text) {
    size_t count = 0;
    for (size_t i = 0; i < text.size(); ++count) next(text, i);
    return count;
}

std::string prefix(std::string_view text, size_t count) {
    // Every character takes at least a byte: a text no longer in bytes has nothing to cut.
    if (text.size() <= count) return make_valid(text);
    size_t i = 0;
    for (size_t n = 0; n < count && i < text.size(); ++n) next(text, i);
    return make_valid(text.substr(0, i));
}

std::string make_valid(std::string_view text) {
    // Mail text is nearly always valid already, and checking it is far cheaper than rebuilding it.
    if (is_valid(text)) return std::string(text);
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) append(out, next(text, i));
    return out;
}

bool is_valid(std::string_view text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const unsigned char* end = p + text.size();
    while (p < end) {
        // Runs of ASCII, the bulk of mail, eight bytes at a time.
        while (end - p >= 8) {
            uint64_t word;
            // Copied rather than cast, since p need not be aligned. The mask tests the top bit of
            // all eight bytes at once.
            std::memcpy(&word, p, sizeof word);
            if (word & 0x8080808080808080ULL) break;
            p += 8;
        }
        // The word loop may have used up the text, and *p would then read past its end.
        if (p == end) break;
        if (*p < 0x80) {
            ++p;
            continue;
        }
        int extra = 0;
        char32_t cp = 0;
        if ((*p & 0xE0) == 0xC0)
            extra = 1, cp = *p & 0x1F;
        else if ((*p & 0xF0) == 0xE0)
            extra = 2, cp = *p & 0x0F;
        else if ((*p & 0xF8) == 0xF0)
            extra = 3, cp = *p & 0x07;
        else
            return false;
        // A sequence needs extra + 1 bytes: with two left, a three-byte lead fails here before
        // p[2] is read.
        if (end - p <= extra) return false;
        for (int k = 1; k <= extra; ++k) {
            if ((p[k] & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (p[k] & 0x3F);
        }
        // Indexed by the number of continuation bytes, which is at least 1 here; the limits must
        // match those in next.
        static constexpr char32_t kMinimum[] = {0, 0x80, 0x800, 0x10000};
        if (cp < kMinimum[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        p += extra + 1;
    }
    return true;
}

}  // namespace quillory::utf8
