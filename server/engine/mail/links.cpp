/*
 * Gathers web addresses from a mail's HTML anchors and its plain text into one cleaned list.
 * extract_links puts the anchor candidates ahead of the text ones, then passes each through
 * normalised, the duplicate check and is_junk until the limit is reached. Cleaning comes first, so
 * duplicates and junk are judged on the address in the form it is returned. The functions share no
 * state.
 */
#include "engine/mail/links.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <unordered_set>

#include "engine/mail/mime_message.h"
#include "engine/text/html_text.h"
#include "engine/text/utf8.h"

namespace quillory::links {
namespace {

bool starts_with_web_scheme(std::string_view text) {
    auto starts = [&](std::string_view prefix) {
        return text.size() >= prefix.size() &&
               std::equal(prefix.begin(), prefix.end(), text.begin(),
                          [](char a, char b) { return std::tolower(static_cast<unsigned char>(b)) == a; });
    };
    return starts("http://") || starts("https://");
}

std::string cut_at(std::string_view text, std::string_view stops) {
    size_t end = 0;
    while (end < text.size()) {
        unsigned char c = static_cast<unsigned char>(text[end]);
        if (std::isspace(c) || stops.find(static_cast<char>(c)) != std::string_view::npos) break;
        ++end;
    }
    return std::string(text.substr(0, end));
}

std::vector<std::string> anchor_candidates(std::string_view html) {
    std::vector<std::string> out;
    if (html.empty()) return out;
    for (const std::string& href : html_text::anchor_hrefs(html))
        if (starts_with_web_scheme(href)) out.push_back(cut_at(href, "\"'>"));
    return out;
}

std::vector<std::string> text_candidates(std::string_view text) {
    std::vector<std::string> out;
    for (size_t i = text.find("http"); i != std::string_view::npos; i = text.find("http", i + 1)) {
        std::string_view rest = text.substr(i);
        if (!rest.starts_with("http://") && !rest.starts_with("https://")) continue;
        std::string link = cut_at(rest, "\"'<>()");
        i += link.size() - 1;
        out.push_back(std::move(link));
    }
    return out;
}

bool ends_with_token(std::string_view path) {
    size_t equals = 0;
    while (equals < 2 && equals < path.size() && path[path.size() - 1 - equals] == '=') ++equals;
    std::string_view body = path.substr(0, path.size() - equals);
    size_t run = 0;
    while (run < body.size()) {
        char c = body[body.size() - 1 - run];
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/')) break;
        ++run;
    }
    // The run must contain a "/" followed by at least 40 token characters.
    std::string_view tail = body.substr(body.size() - run);
    for (size_t slash = tail.find('/'); slash != std::string_view::npos; slash = tail.find('/', slash + 1))
        if (tail.size() - slash - 1 >= 40) return true;
    return false;
}

}  // namespace

std::string normalised(std::string_view candidate) {
    // Decoding has to precede the trimming, which would otherwise take the ";" off a closing
    // "&amp;" and leave the reference broken.
    std::string link = html_text::decode_entities(candidate);
    while (!link.empty() && std::string_view(".,;)").find(link.back()) != std::string_view::npos) link.pop_back();
    return link;
}

bool is_junk(std::string_view url) {
    std::string_view path = url.substr(0, url.find('?'));
    static constexpr std::array<std::string_view, 14> kEndings = {"jpg", "jpeg", "png",  "gif",   "webp", "svg", "ico",
                                                                  "bmp", "tiff", "woff", "woff2", "ttf",  "eot", "css"};
    if (size_t dot = path.rfind('.'); dot != std::string_view::npos) {
        std::string ending(path.substr(dot + 1));
        std::transform(ending.begin(), ending.end(), ending.begin(), [](unsigned char c) { return std::tolower(c); });
        if (std::find(kEndings.begin(), kEndings.end(), ending) != kEndings.end()) return true;
    }
    return ends_with_token(path);
}

std::vector<std::string> extract_links(std::string_view html, std::string_view plain_text) {
    std::vector<std::string> candidates = anchor_candidates(html);
    // A body as the record keeps it is valid and no longer than the limit already: no cut copy then.
    std::string cut;
    std::string_view text = plain_text;
    if (text.size() > mime::kBodyLimit || !utf8::is_valid(text))
        text = cut = utf8::prefix(plain_text, mime::kBodyLimit);
    for (std::string& link : text_candidates(text)) candidates.push_back(std::move(link));
    std::vector<std::string> links;
    std::unordered_set<std::string> taken;
    for (const std::string& candidate : candidates) {
        std::string link = normalised(candidate);
        if (link.empty() || taken.count(link) || is_junk(link)) continue;
        // The set takes its copy before the next line moves the string away.
        taken.insert(link);
        links.push_back(std::move(link));
        if (links.size() == kMaxLinks) break;
    }
    return links;
}

}  // namespace quillory::links
