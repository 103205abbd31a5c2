// A page built from the input (its first byte says how often the rest repeats, so small inputs reach
// pages of megabytes) → the parses the backend runs in its own process on mail HTML: the anchors'
// hrefs and the references in text. Each parses only a document it builds itself, flat by
// construction, so its time and memory follow the page's length; libFuzzer's time-out and memory limit
// report a page that makes them grow faster. Job pages are parsed only in the helper process, whose
// limits page_text_process_test checks with generated pages.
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
    quillory::html_text::anchor_hrefs(page);
    quillory::html_text::decode_entities(page);
    return 0;
}
