/*
 * Turns the addresses of job postings into plain text, giving nothing for a page that fails a
 * check. A list is walked in order, and an address passes the skip filter, the download, checks of
 * the final address, type and status, and then the helper process that parses the page. The
 * charset functions are the helper's side of this work: page_text::text_of calls them there, on
 * the bytes sent to it.
 */
#include "engine/web/jd_fetcher.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string_view>
#include <thread>

#include "engine/text/ascii.h"
#include "engine/text/charset.h"
#include "engine/text/utf8.h"
#include "engine/web/browser_session.h"

namespace quillory::jd_fetcher {
namespace {

bool contains_any(const std::string& text, std::initializer_list<std::string_view> needles) {
    return std::any_of(needles.begin(), needles.end(),
                       [&](std::string_view needle) { return text.find(needle) != std::string::npos; });
}

bool is_unsubscribe(const std::string& lowered) {
    // Fetching one of these would act on the user's subscription.
    return contains_any(lowered, {"unsubscribe", "opt-out", "optout", "opt_out"});
}

}  // namespace

bool is_skipped(const std::string& url) {
    std::string lowered = ascii::lower(url);
    return contains_any(lowered, {"linkedin.com", "facebook.com", "instagram.com", "twitter.com", "//x.com",
                                  "indeed.com/jobs?", "indeed.com/jobs/search", "monster.com/jobs/search",
                                  "monster.com/jobs/s/", "myworkdayjobs.com/activate", "myworkdayjobs.com/confirmemail",
                                  "/apply/autofillwithresume", "/apply/autofill"}) ||
           is_unsubscribe(lowered);
}

bool is_error_page(const std::string& final_url) {
    return contains_any(ascii::lower(final_url), {"redirect_error", "link_expired", "link-expired", "token_expired",
                                                  "token-expired", "invalid_token", "invalid-token", "link_invalid",
                                                  "error.html", "/404", "/not-found", "/not_found"});
}

std::string declared_charset(const std::string& content_type) {
    std::string lowered = ascii::lower(content_type);
    size_t at = lowered.find("charset=");
    if (at == std::string::npos) return {};
    // Found in the lowered copy but cut from the original, so the name keeps its case: `text/html;
    // Charset="UTF-8"; a=b` gives `"UTF-8"`, and then UTF-8 once stripped.
    std::string name = content_type.substr(at + 8);
    name = name.substr(0, name.find(';'));
    auto strip = [](std::string& s) {
        // With nothing but blanks and quotes the first erase empties the string, and npos + 1
        // wraps to 0 in the second, which is then harmless.
        s.erase(0, s.find_first_not_of(" \t\"'"));
        s.erase(s.find_last_not_of(" \t\"'") + 1);
    };
    strip(name);
    return name;
}

std::string decode_page(const std::string& body, const std::string& content_type) {
    std::string name = declared_charset(content_type);
    if (name.empty()) {
        std::string type = ascii::lower(content_type);
        type.erase(0, type.find_first_not_of(" \t"));
        name = type.starts_with("text/") ? "iso-8859-1" : charset::detect(body);
    }
    return charset::to_utf8(body, name);
}

std::optional<Page> fetch_jd_text(const std::string& url, std::chrono::milliseconds timeout,
                                  const page_text_process::Limits& limits) {
    try {
        if (is_skipped(url)) return std::nullopt;
        // Redirects are refused midway only for unsubscribe links, where the request itself does
        // the harm; other skipped addresses may be passed through and are judged by where the
        // chain ends.
        auto response = browser_session::get(url, timeout,
                                             [](const std::string& hop) { return !is_unsubscribe(ascii::lower(hop)); });
        if (!response) return std::nullopt;
        if (is_skipped(response->final_url) || is_error_page(response->final_url)) return std::nullopt;
        if (ascii::lower(response->content_type).find("html") == std::string::npos) return std::nullopt;
        if (response->status != 200) return std::nullopt;
        auto text = page_text_process::text_of(response->body, response->content_type, limits);
        if (!text || utf8::length(*text) < kMinTextLength) return std::nullopt;
        return Page{utf8::prefix(*text, kMaxTextLength), response->final_url};
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

JdTexts fetch_jd_texts(const std::vector<std::string>& urls, int max_per_email, const Progress& progress,
                       std::chrono::milliseconds timeout, std::chrono::milliseconds pause) {
    JdTexts result;
    int fetched = 0;
    for (const std::string& url : urls) {
        if (fetched >= max_per_email) break;
        // A skipped address costs no fetch, progress call or pause: with a maximum of 5 and two
        // skipped among seven, the other five are fetched.
        if (is_skipped(url)) continue;
        if (progress) progress(url);
        auto page = fetch_jd_text(url, timeout);
        // Counted whether or not it gave text, so dead links cannot stretch the work beyond the
        // maximum.
        ++fetched;
        if (page) {
            result.texts[url] = page->text;
            if (!page->final_url.empty() && page->final_url != url) result.resolved[url] = page->final_url;
        }
        std::this_thread::sleep_for(pause);
    }
    return result;
}

}  // namespace quillory::jd_fetcher
