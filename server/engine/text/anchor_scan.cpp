#include "engine/text/anchor_scan.h"

namespace quillory::html_text {
namespace {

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

// The attributes of one tag from `at` (just past its name) to its ">". Returns the position after the
// ">", or npos when the text ends inside the tag.
class TagReader {
public:
    TagReader(std::string_view text, size_t at) : m_text(text), m_at(at) {}

    size_t read(AnchorTag& tag) {
        State state = State::before_name;
        while (m_at < m_text.size()) {
            char c = m_text[m_at++];
            switch (state) {
                case State::before_name:
                case State::after_name:
                    if (is_blank(c)) break;
                    if (c == '/') {
                        finish_attribute(tag);
                        state = State::self_closing;
                    } else if (c == '>') {
                        finish_attribute(tag);
                        return m_at;
                    } else if (c == '=' && state == State::after_name) {
                        state = State::before_value;
                    } else {
                        finish_attribute(tag);
                        // A parser starts a NUL's attribute with an empty name: "\0href" is an href.
                        m_name.assign(c == '\0' ? 0 : 1, lower(c));
                        state = State::name;
                    }
                    break;
                case State::name:
                    if (is_blank(c)) {
                        state = State::after_name;
                    } else if (c == '/') {
                        finish_attribute(tag);
                        state = State::self_closing;
                    } else if (c == '=') {
                        state = State::before_value;
                    } else if (c == '>') {
                        finish_attribute(tag);
                        return m_at;
                    } else {
                        m_name += lower(c);
                    }
                    break;
                case State::before_value:
                    if (is_blank(c)) break;
                    if (c == '"') {
                        state = State::double_quoted;
                    } else if (c == '\'') {
                        state = State::single_quoted;
                    } else if (c == '>') {
                        finish_attribute(tag);
                        return m_at;
                    } else {
                        m_value += c;
                        state = State::unquoted;
                    }
                    break;
                case State::double_quoted:
                case State::single_quoted:
                    if (c == (state == State::double_quoted ? '"' : '\''))
                        state = State::after_quoted;
                    else
                        m_value += c;
                    break;
                case State::unquoted:
                    if (is_blank(c)) {
                        finish_attribute(tag);
                        state = State::before_name;
                    } else if (c == '>') {
                        finish_attribute(tag);
                        return m_at;
                    } else {
                        m_value += c;
                    }
                    break;
                case State::after_quoted:
                case State::self_closing:
                    if (c == '>') {
                        finish_attribute(tag);
                        return m_at;
                    }
                    if (state == State::after_quoted && is_blank(c)) {
                        finish_attribute(tag);
                        state = State::before_name;
                        break;
                    }
                    if (state == State::after_quoted && c == '/') {
                        finish_attribute(tag);
                        state = State::self_closing;
                        break;
                    }
                    // Anything else starts over as if a blank had come first.
                    finish_attribute(tag);
                    state = State::before_name;
                    --m_at;
                    break;
            }
        }
        return std::string_view::npos;
    }

private:
    // The first href counts; a parser drops the later duplicates.
    void finish_attribute(AnchorTag& tag) {
        if (!m_name.empty() && m_name == "href" && !tag.href) tag.href = m_value;
        m_name.clear();
        m_value.clear();
    }

    std::string_view m_text;
    size_t m_at;
    std::string m_name;
    std::string m_value;
};

}  // namespace

std::vector<AnchorTag> scan_anchor_tags(std::string_view tags) {
    std::vector<AnchorTag> anchors;
    size_t at = 0;
    while ((at = tags.find('<', at)) != std::string_view::npos) {
        ++at;
        bool end_tag = at < tags.size() && tags[at] == '/';
        if (end_tag) ++at;
        if (at >= tags.size() || !is_letter(tags[at])) continue;
        size_t name_start = at;
        while (at < tags.size() && !is_blank(tags[at]) && tags[at] != '/' && tags[at] != '>') ++at;
        std::string_view name = tags.substr(name_start, at - name_start);
        AnchorTag tag;
        at = TagReader(tags, at).read(tag);
        if (at == std::string_view::npos) break;
        if (!end_tag && name.size() == 1 && lower(name[0]) == 'a') anchors.push_back(std::move(tag));
    }
    return anchors;
}

}  // namespace quillory::html_text
