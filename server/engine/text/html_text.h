#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quillory::html_text {

// Character references (named, decimal, hexadecimal) decoded as an HTML parser decodes text. The
// parser reads the text as one run of characters it builds itself, so its work is linear in the text.
std::string decode_entities(std::string_view text);

// Every "<" up to the next ">" replaced by one blank; an unclosed "<" stays.
std::string replace_tags(std::string_view html);

// Only the first kMaxParsedBytes of a page are parsed. Gumbo has no limit on nesting, and its time and
// memory can still grow steeply with the markup (scope checks walk the open elements, formatting
// elements are cloned each time they are reopened), so a page from outside is turned into text only
// in a child process with limits of its own (engine/web/page_text_process.h).
inline constexpr size_t kMaxParsedBytes = 1024 * 1024;

// The readable text of the first kMaxParsedBytes of a page: script, style, noscript, nav, header,
// footer and aside dropped with their content, other tags become blanks, references decoded, runs of
// blanks and tabs become one blank, three or more line breaks become two, trimmed.
std::string extract_text(std::string_view html);

// The href values of the anchors, in document order, references decoded. Only a document of sibling
// anchors built here is parsed, never the markup itself.
std::vector<std::string> anchor_hrefs(std::string_view html);

}  // namespace quillory::html_text
