#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quillory::html_text {

// Character references (named, decimal, hexadecimal) decoded as an HTML parser decodes text.
std::string decode_entities(std::string_view text);

// Every "<" up to the next ">" replaced by one blank; an unclosed "<" stays.
std::string replace_tags(std::string_view html);

// The readable text of a page: script, style, noscript, nav, header, footer and aside dropped with
// their content, other tags become blanks, references decoded, runs of blanks and tabs become one
// blank, three or more line breaks become two, trimmed.
std::string extract_text(std::string_view html);

// The href values of the anchors, in document order, references decoded.
std::vector<std::string> anchor_hrefs(std::string_view html);

}  // namespace quillory::html_text
