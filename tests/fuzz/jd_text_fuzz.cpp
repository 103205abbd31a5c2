// Page bytes and a content type → the description text, exactly as the page-to-text helper makes it:
// charset detection and decoding, the parse of the first megabyte, the cut. Run under the helper's
// memory limit (jd_text.flags), the parse's only bound besides its deadline: an input this small that
// needs more is a page the helper would give up on.
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/web/jd_fetcher.h"
#include "engine/web/page_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Everything up to the first newline is the Content-Type header, as the helper reads its request.
    std::string_view request(reinterpret_cast<const char*>(data), size);
    quillory::page_text::text_of(request);
    quillory::jd_fetcher::declared_charset(std::string(request.substr(0, request.find('\n'))));
    return 0;
}
