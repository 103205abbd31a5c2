#include "engine/text/anchor_scan.h"

#include <array>

namespace quillory::html_text {
namespace {

constexpr size_t kEnd = std::string_view::npos;

enum class State {
    before_name,
    name,
    after_name,
    before_value,
    double_quoted,
    single_quoted,
    unquoted,
    after_quoted,
    self_closing,
};

// A parser reads a lone CR and CR LF as LF, so CR separates like the other blanks.
bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

bool is_letter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equals_lower(std::string_view text, std::string_view word) {
    if (text.size() != word.size()) return false;
    for (size_t i = 0; i < word.size(); ++i)
        if (lower(text[i]) != word[i]) return false;
    return true;
}

// `word` (lower case) at `at`, followed by what ends a tag name: a blank, "/" or ">".
bool tag_name_at(std::string_view text, size_t at, std::string_view word) {
    if (at >= text.size() || text.size() - at <= word.size()) return false;
    char next = text[at + word.size()];
    return equals_lower(text.substr(at, word.size()), word) && (is_blank(next) || next == '/' || next == '>');
}

// What the tokenizer reads after a start tag, as the tree builder switches it for HTML elements.
enum class Content { markup, text, script, plain };

struct Element {
    Content content;
    std::string_view name;  // lower case, for finding the end tag of text content
};

Element element_named(std::string_view name) {
    static constexpr std::array<std::string_view, 7> kText = {"title",  "textarea", "style",   "xmp",
                                                              "iframe", "noembed",  "noframes"};
    if (equals_lower(name, "script")) return {Content::script, "script"};
    if (equals_lower(name, "plaintext")) return {Content::plain, "plaintext"};
    for (std::string_view text : kText)
        if (equals_lower(name, text)) return {Content::text, text};
    return {Content::markup, {}};
}

// The attributes of one tag from `at` (just past its name) to its ">". Returns the position after the
// ">", or kEnd when the text ends inside the tag. Without a tag to fill, only the tag's end is found.
class TagReader {
public:
    TagReader(std::string_view text, size_t at, AnchorTag* tag) : m_text(text), m_at(at), m_tag(tag) {}

    size_t read() {
        State state = State::before_name;
        while (m_at < m_text.size()) {
            char c = m_text[m_at++];
            switch (state) {
                case State::before_name:
                case State::after_name:
                    if (is_blank(c)) break;
                    if (c == '/') {
                        finish_attribute();
                        state = State::self_closing;
                    } else if (c == '>') {
                        finish_attribute();
                        return m_at;
                    } else if (c == '=' && state == State::after_name) {
                        state = State::before_value;
                    } else {
                        finish_attribute();
                        // A parser starts a NUL's attribute with an empty name: "\0href" is an href.
                        if (c != '\0') add_to_name(c);
                        state = State::name;
                    }
                    break;
                case State::name:
                    if (is_blank(c)) {
                        state = State::after_name;
                    } else if (c == '/') {
                        finish_attribute();
                        state = State::self_closing;
                    } else if (c == '=') {
                        state = State::before_value;
                    } else if (c == '>') {
                        finish_attribute();
                        return m_at;
                    } else {
                        add_to_name(c);
                    }
                    break;
                case State::before_value:
                    if (is_blank(c)) break;
                    if (c == '"') {
                        state = State::double_quoted;
                    } else if (c == '\'') {
                        state = State::single_quoted;
                    } else if (c == '>') {
                        finish_attribute();
                        return m_at;
                    } else {
                        add_to_value(c);
                        state = State::unquoted;
                    }
                    break;
                case State::double_quoted:
                case State::single_quoted:
                    if (c == (state == State::double_quoted ? '"' : '\''))
                        state = State::after_quoted;
                    else
                        add_to_value(c);
                    break;
                case State::unquoted:
                    if (is_blank(c)) {
                        finish_attribute();
                        state = State::before_name;
                    } else if (c == '>') {
                        finish_attribute();
                        return m_at;
                    } else {
                        add_to_value(c);
                    }
                    break;
                case State::after_quoted:
                case State::self_closing:
                    if (c == '>') {
                        finish_attribute();
                        return m_at;
                    }
                    if (state == State::after_quoted && is_blank(c)) {
                        finish_attribute();
                        state = State::before_name;
                        break;
                    }
                    if (state == State::after_quoted && c == '/') {
                        finish_attribute();
                        state = State::self_closing;
                        break;
                    }
                    // Anything else starts over as if a blank had come first.
                    finish_attribute();
                    state = State::before_name;
                    --m_at;
                    break;
            }
        }
        return kEnd;
    }

private:
    void add_to_name(char c) {
        if (m_tag) m_name += lower(c);
    }

    void add_to_value(char c) {
        if (m_tag) m_value += c;
    }

    // The first href counts; a parser drops the later duplicates.
    void finish_attribute() {
        if (m_tag && m_name == "href" && !m_tag->href) m_tag->href = m_value;
        m_name.clear();
        m_value.clear();
    }

    std::string_view m_text;
    size_t m_at;
    AnchorTag* m_tag;
    std::string m_name;
    std::string m_value;
};

// Past the end of a comment whose "<!--" ends just before `at`: "-->", "--!>", or a ">" right after
// the opening "<!--" or "<!---".
size_t after_comment(std::string_view text, size_t at) {
    if (text.substr(at, 1) == ">") return at + 1;
    if (text.substr(at, 2) == "->") return at + 2;
    size_t dashes = 0;
    bool bang = false;
    for (; at < text.size(); ++at) {
        char c = text[at];
        if (c == '>' && dashes >= 2) return at + 1;
        if (c == '!' && dashes >= 2 && !bang) {
            bang = true;
            continue;
        }
        if (c == '-') {
            dashes = bang ? 1 : dashes + 1;
        } else {
            dashes = 0;
        }
        bang = false;
    }
    return kEnd;
}

// The script's content from `at`, with its escapes: inside "<!--" a "<script" nests another level, in
// which "</script>" only closes that level. Returns the position of the "<" of the end tag.
size_t script_end_tag(std::string_view text, size_t at) {
    constexpr std::string_view kScript = "script";
    enum class Level { data, escaped, double_escaped };
    Level level = Level::data;
    size_t dashes = 0;
    for (; at < text.size(); ++at) {
        char c = text[at];
        if (c == '-') {
            if (level != Level::data) ++dashes;
            continue;
        }
        const bool closes_escape = c == '>' && dashes >= 2;
        dashes = 0;
        if (closes_escape) {
            level = Level::data;
        } else if (c != '<') {
            continue;
        } else if (level != Level::double_escaped && text.substr(at + 1, 1) == "/" &&
                   tag_name_at(text, at + 2, kScript)) {
            return at;
        } else if (level == Level::data && text.substr(at + 1, 3) == "!--") {
            level = Level::escaped;
            dashes = 2;
            at += 3;
        } else if (level == Level::escaped && tag_name_at(text, at + 1, kScript)) {
            level = Level::double_escaped;
            at += 1 + kScript.size();
        } else if (level == Level::double_escaped && text.substr(at + 1, 1) == "/" &&
                   tag_name_at(text, at + 2, kScript)) {
            level = Level::escaped;
            at += 2 + kScript.size();
        }
    }
    return kEnd;
}

class Scanner {
public:
    explicit Scanner(std::string_view text) : m_text(text) {}

    std::vector<AnchorTag> run() {
        size_t at = 0;
        while (at < m_text.size()) {
            switch (m_element.content) {
                case Content::markup:
                    at = m_text.find('<', at);
                    at = at == kEnd ? kEnd : after_open(at + 1);
                    break;
                case Content::text:
                    at = after_text(at);
                    break;
                case Content::script:
                    at = script_end_tag(m_text, at);
                    at = at == kEnd ? kEnd : after_end_tag(at + 2);
                    break;
                case Content::plain:
                    at = kEnd;
                    break;
            }
        }
        return std::move(m_anchors);
    }

private:
    // What follows a "<" in markup, from `at` just past it.
    size_t after_open(size_t at) {
        if (at >= m_text.size()) return kEnd;
        char c = m_text[at];
        if (c == '!') return m_text.substr(at + 1, 2) == "--" ? after_comment(m_text, at + 3) : after_bogus(at + 1);
        if (c == '?') return after_bogus(at + 1);
        if (c == '/') return after_end_open(at + 1);
        if (is_letter(c)) return after_start_tag(at);
        return at;  // a "<" that opens nothing is text
    }

    // Declarations, processing instructions and broken end tags all end at the first ">".
    size_t after_bogus(size_t at) const {
        size_t end = m_text.find('>', at);
        return end == kEnd ? kEnd : end + 1;
    }

    size_t after_end_open(size_t at) {
        if (at >= m_text.size()) return kEnd;
        if (m_text[at] == '>') return at + 1;
        if (!is_letter(m_text[at])) return after_bogus(at);
        return after_end_tag(at);
    }

    // An end tag's attributes are read (their quotes count) and dropped.
    size_t after_end_tag(size_t at) {
        m_element = {Content::markup, {}};
        return TagReader(m_text, name_end(at), nullptr).read();
    }

    size_t after_start_tag(size_t at) {
        const size_t end = name_end(at);
        const std::string_view name = m_text.substr(at, end - at);
        const bool anchor = equals_lower(name, "a");
        AnchorTag tag;
        size_t next = TagReader(m_text, end, anchor ? &tag : nullptr).read();
        if (next == kEnd) return kEnd;
        if (anchor) m_anchors.push_back(std::move(tag));
        m_element = element_named(name);
        return next;
    }

    size_t name_end(size_t at) const {
        while (at < m_text.size() && !is_blank(m_text[at]) && m_text[at] != '/' && m_text[at] != '>') ++at;
        return at;
    }

    // Text up to the end tag of the element that holds it.
    size_t after_text(size_t at) {
        for (at = m_text.find("</", at); at != kEnd; at = m_text.find("</", at + 1)) {
            if (tag_name_at(m_text, at + 2, m_element.name)) return after_end_tag(at + 2);
        }
        return kEnd;
    }

    std::string_view m_text;
    Element m_element{Content::markup, {}};
    std::vector<AnchorTag> m_anchors;
};

}  // namespace

std::vector<AnchorTag> scan_anchor_tags(std::string_view html) {
    return Scanner(html).run();
}

}  // namespace quillory::html_text
