#pragma once

#include <string>
#include <string_view>

// Byte-wise helpers for protocol tokens (charset names, host names, header values): only ASCII
// letters and blanks are touched, so UTF-8 text passes through unchanged.
namespace quillory::ascii {

std::string lower(std::string_view text);
// Without leading and trailing spaces, tabs, line breaks, form feeds and vertical tabs.
std::string trim(std::string_view text);

}  // namespace quillory::ascii
