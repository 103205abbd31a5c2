// Page bytes and a content type → the description text: charset detection and text extraction.
#include <cstdint>
#include <string>

#include "engine/text/html_text.h"
#include "engine/web/jd_fetcher.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string input(reinterpret_cast<const char*>(data), size);
    // Everything up to the first newline is the Content-Type header.
    auto newline = input.find('\n');
    std::string content_type = newline == std::string::npos ? "" : input.substr(0, newline);
    std::string body = newline == std::string::npos ? input : input.substr(newline + 1);
    auto decoded = quillory::jd_fetcher::decode_page(body, content_type);
    quillory::html_text::extract_text_bounded(decoded);
    quillory::jd_fetcher::declared_charset(content_type);
    return 0;
}
