#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillory::html_text {

// One start tag named "a", as an HTML tokenizer reads it.
struct AnchorTag {
    // The value of its first href attribute, references not yet decoded; none without one.
    std::optional<std::string> href;
};

// The start tags named "a" of `html`, in order, read with the tokenizer's rules over the whole text:
// quotes may run over several tags, attribute names are compared without case, a later duplicate
// attribute is ignored and a tag cut off by the end of the text is dropped; comments, declarations,
// processing instructions and end tags hold no anchors, and neither does the content of the elements
// whose content the tokenizer reads as text (script with its escapes, style, title, textarea, xmp,
// iframe, noembed, noframes, and plaintext to the end).
//
// The scan keeps no tree, which is what makes it cheap and bounded. So it reads tags as in HTML
// content also where a tree builder would not: inside svg and math (where style or title hold markup
// and CDATA sections text), in a select (which drops the anchors in it) or after a frameset (which
// drops the body).
std::vector<AnchorTag> scan_anchor_tags(std::string_view html);

}  // namespace quillory::html_text
