#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "engine/web/browser_session.h"

// AddressSanitizer reserves terabytes of shadow memory, so its builds cannot bound a process by its
// address space; the helper is bounded by the sanitizer's own limits there.
#if defined(__SANITIZE_ADDRESS__)
#define QUILLORY_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUILLORY_ADDRESS_SANITIZER 1
#endif
#endif

namespace quillory::page_text {

#ifdef QUILLORY_ADDRESS_SANITIZER
inline constexpr bool kAddressSanitizer = true;
#else
inline constexpr bool kAddressSanitizer = false;
#endif

// The first argument that makes the backend executable the page-to-text helper: then come the
// address-space limit in MB and the processor-time limit in seconds, each a whole number.
inline constexpr std::string_view kModeArgument = "--page-text";

// What the helper reads on standard input: the page's Content-Type, a line feed, the page's bytes.
// The Content-Type is cut at kMaxContentTypeBytes and its line breaks become blanks; the bytes are cut
// where a download is (browser_session::kMaxBodyBytes).
inline constexpr size_t kMaxContentTypeBytes = 1024;
inline constexpr size_t kMaxRequestBytes = kMaxContentTypeBytes + 1 + browser_session::kMaxBodyBytes;
std::string request(std::string_view body, std::string_view content_type);

// A request as readable text of at most jd_fetcher::kMaxTextLength characters: the page's bytes
// decoded by jd_fetcher::decode_page, then html_text::extract_text. This is the helper's work; the
// parse has no bounds of its own but the helper's limits, so nothing else runs it on outside pages.
std::string text_of(std::string_view request);

// The whole life of the helper, `argv` as the executable received it (argv[1] is kModeArgument):
// lowers its own limits, reads at most kMaxRequestBytes of standard input, writes the text to standard
// output. Its exit status: 0 with the text written, else non-zero.
int serve(int argc, char** argv);

}  // namespace quillory::page_text
