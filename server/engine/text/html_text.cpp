#include "engine/text/html_text.h"

#include <gumbo.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <memory>

#include "engine/text/anchor_scan.h"
#include "engine/text/ascii.h"

namespace quillory::html_text {
namespace {

struct Document {
    GumboOutput* output;
    explicit Document(std::string_view html)
        : output(gumbo_parse_with_options(&kGumboDefaultOptions, html.data(), html.size())) {}
    ~Document() { gumbo_destroy_output(&kGumboDefaultOptions, output); }
    Document(const Document&) = delete;
    Document& operator=(const Document&) = delete;
};

bool is_dropped(GumboTag tag) {
    switch (tag) {
        case GUMBO_TAG_SCRIPT:
        case GUMBO_TAG_STYLE:
        case GUMBO_TAG_NOSCRIPT:
        case GUMBO_TAG_NAV:
        case GUMBO_TAG_HEADER:
        case GUMBO_TAG_FOOTER:
        case GUMBO_TAG_ASIDE:
            return true;
        default:
            return false;
    }
}

bool is_text(const GumboNode* node) {
    return node->type == GUMBO_NODE_TEXT || node->type == GUMBO_NODE_WHITESPACE || node->type == GUMBO_NODE_CDATA;
}

// Depth-first, in document order, without recursion: mail and pages can nest very deeply.
template <typename Visit>
void walk(const GumboNode* root, Visit visit) {
    struct Frame {
        const GumboNode* node;
        unsigned next_child;
    };
    std::vector<Frame> stack{{root, 0}};
    if (!visit(root, true)) return;
    while (!stack.empty()) {
        Frame& frame = stack.back();
        const GumboVector* children = nullptr;
        if (frame.node->type == GUMBO_NODE_ELEMENT || frame.node->type == GUMBO_NODE_TEMPLATE)
            children = &frame.node->v.element.children;
        else if (frame.node->type == GUMBO_NODE_DOCUMENT)
            children = &frame.node->v.document.children;
        if (!children || frame.next_child >= children->length) {
            visit(frame.node, false);
            stack.pop_back();
            continue;
        }
        auto* child = static_cast<const GumboNode*>(children->data[frame.next_child++]);
        if (visit(child, true)) stack.push_back({child, 0});
    }
}

void collapse_blanks_and_breaks(std::string& text) {
    std::string blanks;
    blanks.reserve(text.size());
    for (char c : text) {
        bool blank = c == ' ' || c == '\t';
        if (blank && !blanks.empty() && blanks.back() == ' ') continue;
        blanks += blank ? ' ' : c;
    }
    std::string out;
    out.reserve(blanks.size());
    size_t run = 0;
    for (char c : blanks) {
        run = c == '\n' ? run + 1 : 0;
        if (run <= 2) out += c;
    }
    text.swap(out);
}

// References, and bytes a parser replaces: control characters but tab, LF and FF (CR becomes LF),
// and anything not ASCII unless it is well-formed UTF-8.
bool parser_rewrites(std::string_view value) {
    return std::any_of(value.begin(), value.end(), [](char c) {
        auto byte = static_cast<unsigned char>(c);
        return c == '&' || (byte < 0x20 && c != '\t' && c != '\n' && c != '\f') || byte >= 0x7f;
    });
}

// The values at `which` as a parser reads them in an attribute: references decoded by the rules for
// attributes, the bytes it rewrites rewritten. Writing a quote as a reference leaves every other
// reference's end where it was.
void decode_attribute_values(std::vector<std::string>& values, const std::vector<size_t>& which) {
    std::string source = "<!DOCTYPE html><body>";
    for (size_t index : which) {
        source += "<a href=\"";
        for (char c : values[index]) {
            if (c == '"')
                source += "&#34;";
            else
                source += c;
        }
        source += "\"></a>";
    }
    Document document(source);
    std::vector<std::string> decoded;
    walk(document.output->root, [&](const GumboNode* node, bool entering) {
        if (entering && node->type == GUMBO_NODE_ELEMENT && node->v.element.tag == GUMBO_TAG_A) {
            const GumboAttribute* href = gumbo_get_attribute(&node->v.element.attributes, "href");
            decoded.emplace_back(href ? href->value : "");
        }
        return true;
    });
    if (decoded.size() != which.size()) return;
    for (size_t i = 0; i < which.size(); ++i) values[which[i]] = std::move(decoded[i]);
}

bool is_name_char(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == ':';
}

bool equals_lower(std::string_view name, std::string_view lower) {
    return name.size() == lower.size() && std::equal(name.begin(), name.end(), lower.begin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) == b;
           });
}

bool is_one_of(std::string_view name, std::initializer_list<std::string_view> names) {
    return std::any_of(names.begin(), names.end(), [&](std::string_view n) { return equals_lower(name, n); });
}

// Elements that never hold children, or whose end is implied by the next sibling.
bool never_nests(std::string_view name) {
    return is_one_of(name, {"area",   "base",  "br",  "col", "embed", "hr", "img", "input", "link",   "meta", "param",
                            "source", "track", "wbr", "p",   "li",    "td", "th",  "tr",    "option", "dt",   "dd"});
}

bool holds_raw_text(std::string_view name) {
    return is_one_of(name, {"script", "style", "textarea", "title", "xmp", "plaintext", "noscript"});
}

// Position just past the end tag "</name", or the end of the text; case-insensitive.
size_t skip_raw_text(std::string_view html, size_t from, std::string_view name) {
    for (size_t at = html.find("</", from); at != std::string_view::npos; at = html.find("</", at + 2)) {
        std::string_view candidate = html.substr(at + 2, name.size());
        if (equals_lower(candidate, name)) return at + 2 + name.size();
    }
    return html.size();
}

// What a parser could be made to nest. An end tag closes only an open element of its name (a parser
// ignores the others); formatting elements closed out of order stay counted, since a parser reopens
// them before later text.
class NestingCount {
public:
    explicit NestingCount(size_t limit) { m_open.reserve(limit + 1); }

    void open(std::string_view name) {
        if (auto kind = formatting_kind(name)) {
            ++m_formatting[*kind];
            ++m_formatting_total;
        } else {
            m_open.push_back(name);
            if (m_foreign_at == 0 && is_one_of(name, {"svg", "math"})) m_foreign_at = m_open.size();
        }
        const size_t depth = m_open.size() + m_formatting_total;
        m_deepest = std::max(m_deepest, depth);
        m_work += depth;
    }

    void close(std::string_view name) {
        if (auto kind = formatting_kind(name)) {
            if (m_formatting[*kind] > 0) {
                --m_formatting[*kind];
                --m_formatting_total;
            }
            return;
        }
        auto match =
            std::find_if(m_open.rbegin(), m_open.rend(), [&](std::string_view n) { return equals_lower(n, name); });
        if (match == m_open.rend()) return;
        m_open.erase(std::prev(match.base()), m_open.end());
        if (m_foreign_at > m_open.size()) m_foreign_at = 0;
    }

    // Inside svg or math, "/>" really closes an element; elsewhere a parser ignores it.
    bool in_foreign_content() const { return m_foreign_at != 0; }
    size_t deepest() const { return m_deepest; }
    // The sum of the depths at which elements open: a parser's scope checks walk that far.
    size_t work() const { return m_work; }

private:
    static constexpr std::array<std::string_view, 14> kFormatting = {
        "a", "b", "big", "code", "em", "font", "i", "nobr", "s", "small", "strike", "strong", "tt", "u"};

    static std::optional<size_t> formatting_kind(std::string_view name) {
        for (size_t kind = 0; kind < kFormatting.size(); ++kind)
            if (equals_lower(name, kFormatting[kind])) return kind;
        return std::nullopt;
    }

    std::vector<std::string_view> m_open;
    std::array<size_t, kFormatting.size()> m_formatting{};
    size_t m_formatting_total = 0;
    size_t m_foreign_at = 0;
    size_t m_deepest = 0;
    size_t m_work = 0;
};

}  // namespace

Nesting nesting_of(std::string_view html, size_t depth_limit, size_t work_limit) {
    NestingCount count(depth_limit);
    size_t at = 0;
    while (count.deepest() < depth_limit && count.work() < work_limit &&
           (at = html.find('<', at)) != std::string_view::npos) {
        if (html.substr(at, 4) == "<!--") {
            size_t end = html.find("-->", at + 4);
            at = end == std::string_view::npos ? html.size() : end + 3;
            continue;
        }
        bool closing = at + 1 < html.size() && html[at + 1] == '/';
        size_t name_start = at + (closing ? 2 : 1);
        size_t name_end = name_start;
        while (name_end < html.size() && is_name_char(html[name_end])) ++name_end;
        if (name_end == name_start || !std::isalpha(static_cast<unsigned char>(html[name_start]))) {
            ++at;
            continue;
        }
        std::string_view name = html.substr(name_start, name_end - name_start);
        size_t tag_end = html.find('>', name_end);
        if (tag_end == std::string_view::npos) break;
        at = tag_end + 1;
        if (never_nests(name)) continue;
        if (closing) {
            count.close(name);
        } else if (!(html[tag_end - 1] == '/' && count.in_foreign_content())) {
            count.open(name);
            if (holds_raw_text(name)) {
                at = skip_raw_text(html, at, name);
                count.close(name);
            }
        }
    }
    return Nesting{std::min(count.deepest(), depth_limit), std::min(count.work(), work_limit)};
}

size_t nesting_depth(std::string_view html, size_t limit) {
    return nesting_of(html, limit, SIZE_MAX).depth;
}

std::optional<std::string> extract_text_bounded(std::string_view html) {
    html = html.substr(0, kMaxParsedBytes);
    const Nesting nesting = nesting_of(html, kMaxNesting + 1, kMaxParseWork + 1);
    if (nesting.depth > kMaxNesting || nesting.work > kMaxParseWork) return std::nullopt;
    return extract_text(html);
}

std::string decode_entities(std::string_view text) {
    if (text.find('&') == std::string_view::npos) return std::string(text);
    // Escaping "<" leaves the parser nothing to do but decode references in one run of text.
    std::string source = "<!DOCTYPE html><body>";
    source.reserve(source.size() + text.size() + text.size() / 8);
    for (char c : text) {
        if (c == '<')
            source += "&lt;";
        else
            source += c;
    }
    Document document(source);
    std::string out;
    walk(document.output->root, [&](const GumboNode* node, bool entering) {
        if (entering && is_text(node)) out += node->v.text.text;
        return true;
    });
    return out;
}

std::string replace_tags(std::string_view html) {
    std::string out;
    out.reserve(html.size());
    size_t i = 0;
    while (i < html.size()) {
        size_t open = html.find('<', i);
        size_t close = open == std::string_view::npos ? open : html.find('>', open + 1);
        if (close == std::string_view::npos) {
            out.append(html.substr(i));
            break;
        }
        out.append(html.substr(i, open - i));
        out += ' ';
        i = close + 1;
    }
    return out;
}

std::string extract_text(std::string_view html) {
    Document document(html);
    std::string out;
    walk(document.output->root, [&](const GumboNode* node, bool entering) {
        if (node->type == GUMBO_NODE_ELEMENT) {
            if (is_dropped(node->v.element.tag)) return false;
            if (node->parent) out += ' ';  // the tag itself, replaced by a blank
            return true;
        }
        if (entering && is_text(node)) out += node->v.text.text;
        if (entering && node->type == GUMBO_NODE_COMMENT) out += ' ';
        return true;
    });
    collapse_blanks_and_breaks(out);
    return ascii::trim(out);
}

std::vector<std::string> anchor_hrefs(std::string_view html) {
    // The anchors are found by a scan with the tokenizer's rules, which builds no tree; only values
    // with references or bytes a parser rewrites go through the parser, all of a message's in one
    // small document of anchors alone.
    std::vector<std::string> hrefs;
    std::vector<size_t> rewritten;
    for (AnchorTag& tag : scan_anchor_tags(html)) {
        if (!tag.href) continue;
        if (parser_rewrites(*tag.href)) rewritten.push_back(hrefs.size());
        hrefs.push_back(std::move(*tag.href));
    }
    if (!rewritten.empty()) decode_attribute_values(hrefs, rewritten);
    return hrefs;
}

}  // namespace quillory::html_text
