// A page built from the input (its first byte says how often the rest repeats, so small inputs reach
// large pages) → the bounded extraction. Every page must come out quickly or be refused; libFuzzer's
// time-out and memory limit report one that does neither.
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/text/html_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    size_t repeats = 1 + data[0] % 64;
    std::string_view piece(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::string page;
    page.reserve(piece.size() * repeats);
    for (size_t i = 0; i < repeats; ++i) page.append(piece);
    quillory::html_text::nesting_depth(page);
    quillory::html_text::extract_text_bounded(page);
    return 0;
}
