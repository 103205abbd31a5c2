/*
 * Turns HTML into plain text and link lists, mostly by parsing it with Gumbo and walking the
 * resulting tree. The parsing functions each build a Document, pass a visitor to walk, and copy
 * what they need into their own strings before the tree is freed. The visitor hears of a node on
 * entering and on leaving it, and can refuse a subtree. Tag replacement works on the raw
 * characters instead and needs no parser.
 */
#include "html_text.h"

#include <gumbo.h>

#include <memory>

namespace quillory::html_text {
namespace {

// Owns one parse tree for the length of a scope. Copying is disabled because two owners would
// destroy the same tree twice. Gumbo's tree points into the input for original text, so the input
// has to outlive it.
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

// Gumbo gives whitespace between tags its own node type; without it here, "<b>a</b> <b>b</b>"
// would lose its blank.
bool is_text(const GumboNode* node) {
    return node->type == GUMBO_NODE_TEXT || node->type == GUMBO_NODE_WHITESPACE || node->type == GUMBO_NODE_CDATA;
}

// Depth-first, in document order, without recursion: mail and pages can nest very deeply.
template <typename Visit>
void walk(const GumboNode* root, Visit visit) {
    // A node whose children are being visited, with the index of the next one, which replaces the
    // call stack of a recursive walk.
    struct Frame {
        const GumboNode* node;
        unsigned next_child;
    };
    std::vector<Frame> stack{{root, 0}};
    // A false answer on entering skips the node's children and also its leaving call. The answer
    // on leaving is ignored.
    if (!visit(root, true)) return;
    while (!stack.empty()) {
        Frame& frame = stack.back();
        const GumboVector* children = nullptr;
        if (frame.node->type == GUMBO_NODE_ELEMENT || frame.node->type == GUMBO_NODE_TEMPLATE)
            children = &frame.node->v.element.children;
        else if (frame.node->type == GUMBO_NODE_DOCUMENT)
            children = &frame.node->v.document.children;
        // Nodes that cannot have children, such as text, end here at once, so they too get a
        // leaving call right after the entering one.
        if (!children || frame.next_child >= children->length) {
            visit(frame.node, false);
            stack.pop_back();
            continue;
        }
        auto* child = static_cast<const GumboNode*>(children->data[frame.next_child++]);
        // The push may move the stack's storage and invalidate the frame reference, so the child
        // index is advanced before it and the frame is fetched anew on each round.
        if (visit(child, true)) stack.push_back({child, 0});
    }
}

void collapse_blanks_and_breaks(std::string& text) {
    std::string blanks;
    blanks.reserve(text.size());
    for (char c : text) {
        bool blank = c == ' ' || c == '\t';
        // A tab is stored as a blank, so comparing with a blank covers mixed runs: "a", blank,
        // tab, blank, "b" becomes "a b".
        if (blank && !blanks.empty() && blanks.back() == ' ') continue;
        blanks += blank ? ' ' : c;
    }
    std::string out;
    out.reserve(blanks.size());
    size_t run = 0;
    for (char c : blanks) {
        // Only directly adjacent breaks are counted, and any other character, even a blank,
        // restarts the count. Four breaks in a row give runs 1 to 4, of which the first two are
        // kept.
        run = c == '\n' ? run + 1 : 0;
        if (run <= 2) out += c;
    }
    text.swap(out);
}

std::string trim_whitespace(const std::string& text) {
    const char* blanks = " \t\n\r\f\v";
    size_t begin = text.find_first_not_of(blanks);
    if (begin == std::string::npos) return {};
    size_t end = text.find_last_not_of(blanks);
    return text.substr(begin, end - begin + 1);
}

}  // namespace

std::string decode_entities(std::string_view text) {
    // Without an ampersand there is nothing to decode, and the parser is spared.
    if (text.find('&') == std::string_view::npos) return std::string(text);
    // Escaping "<" leaves the parser nothing to do but decode references in one run of text.
    std::string source = "<!DOCTYPE html><body>";
    source.reserve(source.size() + text.size() + text.size() / 8);
    for (char c : text) {
        if (c == '<') source += "&lt;";
        else source += c;
    }
    // The source is declared before the document, so it is destroyed after the tree that points
    // into it.
    Document document(source);
    std::string out;
    walk(document.output->root, [&](const GumboNode* node, bool entering) {
        // Text nodes are visited twice; the entering test keeps their text from being added twice.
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
        // A missing "<" is carried over as a missing ">", so the one test below covers both and
        // copies the rest unchanged.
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
            // Refusing on entering drops the whole subtree, and no blank is added for it.
            if (is_dropped(node->v.element.tag)) return false;
            // This runs on entering and on leaving, one blank for each tag, so
            // "<p>Hi</p><p>you</p>" keeps its words apart; the surplus is collapsed at the end.
            if (node->parent) out += ' ';  // the tag itself, replaced by a blank
            return true;
        }
        if (entering && is_text(node)) out += node->v.text.text;
        if (entering && node->type == GUMBO_NODE_COMMENT) out += ' ';
        return true;
    });
    collapse_blanks_and_breaks(out);
    return trim_whitespace(out);
}

std::vector<std::string> anchor_hrefs(std::string_view html) {
    Document document(html);
    std::vector<std::string> hrefs;
    walk(document.output->root, [&](const GumboNode* node, bool entering) {
        // The entering test records each link once. Anchors without an href add nothing, and
        // repeated links are kept.
        if (entering && node->type == GUMBO_NODE_ELEMENT && node->v.element.tag == GUMBO_TAG_A) {
            if (const GumboAttribute* href = gumbo_get_attribute(&node->v.element.attributes, "href"))
                hrefs.emplace_back(href->value);
        }
        return true;
    });
    return hrefs;
}

}  // namespace quillory::html_text
