#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quillory::links {

inline constexpr size_t kMaxLinks = 30;

// Web links of a message: anchors of its HTML in document order, then bare addresses of its plain
// text, each cleaned, without duplicates or junk (images, fonts, style sheets, encoded tracking
// tokens), at most kMaxLinks.
std::vector<std::string> extract_links(std::string_view html, std::string_view plain_text);

bool is_junk(std::string_view url);

// A candidate address as extract_links writes it: references decoded, trailing punctuation dropped.
std::string normalised(std::string_view candidate);

}  // namespace quillory::links
