#pragma once

#include <string>
#include <string_view>

namespace quillory::charset {

// Text in `charset` converted to UTF-8; bytes that do not decode become U+FFFD. An empty or unknown
// charset name reads the bytes as UTF-8 (with the same replacement).
std::string to_utf8(std::string_view bytes, std::string_view charset);
// The same for bytes the caller no longer needs: valid UTF-8 in a UTF-8 charset comes back as it is,
// without a copy.
std::string to_utf8(std::string&& bytes, std::string_view charset);

// Whether the converter knows the name.
bool is_known(std::string_view charset);

// The charset uchardet guesses for the bytes, or empty text when it has no guess.
std::string detect(std::string_view bytes);

}  // namespace quillory::charset
