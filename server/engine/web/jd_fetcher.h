#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillory::jd_fetcher {

inline constexpr std::chrono::milliseconds kRequestTimeout{15000};
inline constexpr std::chrono::milliseconds kPause{500};
inline constexpr size_t kMaxTextLength = 6000;
inline constexpr size_t kMinTextLength = 300;
inline constexpr int kDefaultMaxPerEmail = 5;
// How long a downloaded page may take to become text; past it the page counts as not fetched.
inline constexpr std::chrono::milliseconds kParseTimeout{2000};

// Page HTML to text, or none when the page is over the parse bounds.
using Extractor = std::function<std::optional<std::string>(std::string_view html)>;

struct Page {
    std::string text;       // at most kMaxTextLength characters
    std::string final_url;  // where the address finally led
};

// One posting page as readable text; none when the page is skipped or unusable. Never throws. The
// download has `timeout`; turning it into text has `parse_timeout`, after which the scan moves on and
// leaves the extraction to finish on its own (the parse bounds keep that short and small).
std::optional<Page> fetch_jd_text(const std::string& url, std::chrono::milliseconds timeout = kRequestTimeout,
                                  std::chrono::milliseconds parse_timeout = kParseTimeout, Extractor extract = {});

// `extract` run on its own thread, waited for at most `timeout`; none when it did not finish in time.
std::optional<std::string> text_within(std::string html, std::chrono::milliseconds timeout, Extractor extract);

struct JdTexts {
    std::map<std::string, std::string> texts;     // input address -> description text
    std::map<std::string, std::string> resolved;  // input address -> a different final address
};

using Progress = std::function<void(const std::string&)>;

// Pages one at a time, at most `max_per_email` fetches, `pause` after each fetch.
JdTexts fetch_jd_texts(const std::vector<std::string>& urls, int max_per_email = kDefaultMaxPerEmail,
                       const Progress& progress = {}, std::chrono::milliseconds timeout = kRequestTimeout,
                       std::chrono::milliseconds pause = kPause);

// Login walls, search and account pages, autofill pages, and unsubscribe/opt-out links.
bool is_skipped(const std::string& url);
// Expired-link and error pages, judged by the final address.
bool is_error_page(const std::string& final_url);

// The charset a Content-Type names, empty when it names none.
std::string declared_charset(const std::string& content_type);
// Page bytes as UTF-8: the declared charset; else ISO-8859-1 for text/ types; else detected.
std::string decode_page(const std::string& body, const std::string& content_type);

}  // namespace quillory::jd_fetcher
