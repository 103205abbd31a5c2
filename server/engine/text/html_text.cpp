#include "engine/text/html_text.h"

#include <gumbo.h>

#include <algorithm>
#include <cctype>

#include "engine/text/anchor_scan.h"
#include "engine/text/ascii.h"

namespace quillory::html_text {
namespace {

// Gumbo copies the stack of open elements into every parse error it records, so a deep page with
// many errors costs depth times errors; nothing here reads the errors, so none are recorded.
GumboOptions parse_options() {
    GumboOptions options = kGumboDefaultOptions;
    options.max_errors = 0;
    return options;
}

const GumboOptions kParseOptions = parse_options();

struct Document {
    GumboOutput* output;
    explicit Document(std::string_view html)
        : output(gumbo_parse_with_options(&kParseOptions, html.data(), html.size())) {}
    ~Document() { gumbo_destroy_output(&kParseOptions, output); }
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

}  // namespace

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
    Document document(html.substr(0, kMaxParsedBytes));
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
