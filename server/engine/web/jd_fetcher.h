#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/web/page_text_process.h"

namespace quillory::jd_fetcher {

inline constexpr std::chrono::milliseconds kRequestTimeout{15000};
inline constexpr std::chrono::milliseconds kPause{500};
inline constexpr size_t kMaxTextLength = 6000;
inline constexpr size_t kMinTextLength = 300;
inline constexpr int kDefaultMaxPerEmail = 5;

struct Page {
    std::string text;       // at most kMaxTextLength characters
    std::string final_url;  // where the address finally led
};

// One posting page as readable text; none when the page is skipped or unusable. Never throws. The
// download has `timeout`; the page becomes text in the helper process under `limits`, and a page the
// helper does not turn into text within them counts as not fetched.
std::optional<Page> fetch_jd_text(const std::string& url, std::chrono::milliseconds timeout = kRequestTimeout,
                                  const page_text_process::Limits& limits = {});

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
