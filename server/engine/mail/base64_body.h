#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quillory::base64_body {

// A base64 part body decoded as mail readers built on GMime decode it: characters outside the
// alphabet (line breaks, spaces, list footers) are skipped, the first "=" ends the data (the
// quartet it closes gives its one or two bytes, anything after it is ignored), and a quartet cut
// short at the end gives nothing. At most `max_bytes` of the result are produced.
std::string decode(std::string_view encoded, size_t max_bytes);

}  // namespace quillory::base64_body
