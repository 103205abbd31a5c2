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

// The start tags named "a" of `tags`, in order, read with the tokenizer's tag and attribute states:
// quotes may run over several tags, attribute names are compared without case, a later duplicate
// attribute is ignored and a tag cut off by the end of the text is dropped. Text between tags is
// skipped, so `tags` should hold tags only (what anchor_hrefs passes).
std::vector<AnchorTag> scan_anchor_tags(std::string_view tags);

}  // namespace quillory::html_text
