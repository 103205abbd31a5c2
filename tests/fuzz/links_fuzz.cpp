// HTML and plain text → the links of an email.
#include <cstdint>
#include <string_view>

#include "engine/mail/links.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    // The first NUL splits the input into the HTML body and the plain-text body.
    auto split = input.find('\0');
    auto html = input.substr(0, split);
    auto text = split == std::string_view::npos ? std::string_view() : input.substr(split + 1);
    auto links = quillory::links::extract_links(html, text);
    if (links.size() > 30) __builtin_trap();
    return 0;
}
