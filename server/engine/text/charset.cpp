/*
 * Turns bytes in a named charset into valid UTF-8 and guesses a charset when asked. Names go
 * through one normaliser first, so conversion and the known-name test agree on aliases. UTF-8
 * input skips iconv and is only checked or repaired; other names open a converter for the one
 * call, and a name iconv refuses falls back to the UTF-8 path.
 */
#include "engine/text/charset.h"

#include <iconv.h>
#include <uchardet/uchardet.h>

#include <algorithm>
#include <cctype>
#include <cerrno>

#include "engine/text/ascii.h"
#include "engine/text/utf8.h"

namespace quillory::charset {
namespace {

// Mail and web pages use names iconv spells differently.
std::string iconv_name(std::string_view charset) {
    // Quotes and blanks go first and the language suffix next, so the aliases below compare with a
    // bare name: "Latin1*en" in quotes becomes latin1, then iso-8859-1. A name of blanks alone
    // ends up empty, which counts as UTF-8.
    std::string name = ascii::lower(charset);
    name.erase(0, name.find_first_not_of(" \t\"'"));
    name.erase(name.find_last_not_of(" \t\"'") + 1);
    if (auto star = name.find('*'); star != std::string::npos) name.erase(star);  // RFC 2231 language
    if (name == "utf8") return "utf-8";
    if (name == "latin1" || name == "latin-1" || name == "l1") return "iso-8859-1";
    if (name == "ascii" || name == "us_ascii" || name == "ansi_x3.4-1968") return "us-ascii";
    if (name == "x-sjis" || name == "shift-jis") return "shift_jis";
    if (name == "ks_c_5601-1987") return "cp949";
    if (name == "x-mac-roman" || name == "macintosh") return "macintosh";
    return name;
}

bool is_utf8(const std::string& name) {
    return name.empty() || name == "utf-8";
}

class Converter {
public:
    // Owns the iconv handle; a failed open is reported by ok(), which must hold before convert is
    // called.
    explicit Converter(const std::string& from) : m_handle(iconv_open("UTF-8", from.c_str())) {}
    ~Converter() {
        if (ok()) iconv_close(m_handle);
    }
    bool ok() const { return m_handle != reinterpret_cast<iconv_t>(-1); }

    std::string convert(std::string_view bytes) {
        std::string out;
        out.reserve(bytes.size() + bytes.size() / 4 + 16);
        char* in = const_cast<char*>(bytes.data());
        size_t in_left = bytes.size();
        char buffer[4096];
        while (in_left > 0) {
            char* dst = buffer;
            size_t dst_left = sizeof(buffer);
            size_t rc = iconv(m_handle, &in, &in_left, &dst, &dst_left);
            out.append(buffer, dst - buffer);
            if (rc != static_cast<size_t>(-1)) continue;
            // The 4096-byte buffer is full: its bytes are already in the output and iconv has
            // moved the input on, so the loop goes on from there.
            if (errno == E2BIG) continue;
            // An invalid or truncated sequence: one replacement character, then resynchronise.
            out += "\xEF\xBF\xBD";
            ++in;
            --in_left;
            // Puts a stateful encoding back in its initial shift state before the next byte.
            iconv(m_handle, nullptr, nullptr, nullptr, nullptr);
        }
        char* dst = buffer;
        size_t dst_left = sizeof(buffer);
        // Flushes what the converter may still hold back after the last input byte.
        iconv(m_handle, nullptr, nullptr, &dst, &dst_left);
        out.append(buffer, dst - buffer);
        return out;
    }

private:
    iconv_t m_handle;
};

}  // namespace

std::string to_utf8(std::string_view bytes, std::string_view charset) {
    std::string name = iconv_name(charset);
    if (is_utf8(name)) return utf8::make_valid(bytes);
    Converter converter(name);
    if (!converter.ok()) return utf8::make_valid(bytes);
    std::string converted = converter.convert(bytes);
    if (utf8::is_valid(converted)) return converted;
    return utf8::make_valid(converted);
}

std::string to_utf8(std::string&& bytes, std::string_view charset) {
    if (is_utf8(iconv_name(charset)) && utf8::is_valid(bytes)) return std::move(bytes);
    // The explicit view picks the copying overload; passing an rvalue string would call this
    // function again.
    return to_utf8(std::string_view(bytes), charset);
}

bool is_known(std::string_view charset) {
    std::string name = iconv_name(charset);
    return is_utf8(name) || Converter(name).ok();
}

std::string detect(std::string_view bytes) {
    if (bytes.empty()) return {};
    uchardet_t detector = uchardet_new();
    uchardet_handle_data(detector, bytes.data(), std::min<size_t>(bytes.size(), 256 * 1024));
    uchardet_data_end(detector);
    // Copied into a string because the name belongs to the detector, which is deleted next.
    std::string name = uchardet_get_charset(detector);
    uchardet_delete(detector);
    return name;
}

}  // namespace quillory::charset
