#pragma once

#include <string>
#include <string_view>

namespace quillory::encoded_words {

// A raw header value (possibly folded, possibly raw 8-bit) as readable UTF-8 text: every RFC 2047
// encoded word decoded with its charset (UTF-8 when none or unknown), neighbouring words of one
// charset decoded together so that characters split across words survive, white space between
// encoded words dropped, the pieces trimmed and joined with one blank.
std::string decode(std::string_view raw);

}  // namespace quillory::encoded_words
