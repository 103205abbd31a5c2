#pragma once

#include <string>
#include <string_view>

namespace quillory::utf8 {

// Code points of UTF-8 text; invalid bytes decode as U+FFFD each.
std::u32string decode(std::string_view text);
std::string encode(std::u32string_view text);
// Number of characters (code points): the unit every text length limit is stated in.
size_t length(std::string_view text);
// The first `count` characters.
std::string prefix(std::string_view text, size_t count);
// Replaces invalid sequences with U+FFFD.
std::string make_valid(std::string_view text);
// Whether the text is UTF-8 as make_valid would leave it: no overlong forms, surrogates or code points
// past U+10FFFF.
bool is_valid(std::string_view text);

}  // namespace quillory::utf8
