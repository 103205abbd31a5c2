#pragma once

#include <optional>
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

// Gumbo's time and memory grow steeply with nesting (each element's scope checks walk the open
// elements), so a page is parsed only within these bounds: its first kMaxParsedBytes, at most
// kMaxNesting deep, and at most kMaxParseWork as the sum of the depths at which elements open.
inline constexpr size_t kMaxParsedBytes = 1024 * 1024;
inline constexpr size_t kMaxNesting = 128;
inline constexpr size_t kMaxParseWork = 2'000'000;

struct Nesting {
    size_t depth;  // the deepest nesting
    size_t work;   // the sum of the depths at which elements open
};

// What the start and end tags of `html` could make a parser build, counted until either limit is
// reached. Void elements and the elements whose end is usually implied (p, li, table cells and rows,
// options, definition terms) do not count; comments and the content of script, style and the other
// raw-text elements are skipped. One pass, nothing parsed.
Nesting nesting_of(std::string_view html, size_t depth_limit, size_t work_limit);
size_t nesting_depth(std::string_view html, size_t limit = kMaxNesting + 1);

// extract_text on the first kMaxParsedBytes of `html`; none when its nesting is over the bounds.
std::optional<std::string> extract_text_bounded(std::string_view html);

// The href values of the anchors, in document order, references decoded.
std::vector<std::string> anchor_hrefs(std::string_view html);

}  // namespace quillory::html_text
