/*
 * Reads the server's answer to tagged FETCH commands from chunks of any size. feed builds logical
 * lines, putting a NUL where each literal stood and its bytes in m_literals; end_of_line then
 * sorts each line into message data, a tagged status or a failure. read_fetch pairs the NULs with
 * the literals by their order and appends messages to the caller's list. Once the state leaves
 * reading, feed consumes nothing more. Two free functions check section names and write UID sets.
 */
#include "engine/mail/fetch_answer.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <optional>
#include <stdexcept>

#include "engine/text/ascii.h"

namespace quillory::imap {
namespace {

constexpr char kLiteral = '\0';  // stands for a literal in a line; IMAP lines never carry NUL

// n of a line ending in "{n}" or "~{n}" (a literal follows); none otherwise.
std::optional<size_t> announced_literal(const std::string& line, size_t& start) {
    // "BODY[] {12}" returns 12 and sets start to 7, the position of the brace. start is left
    // untouched when nothing is announced.
    if (line.size() < 3 || line.back() != '}') return std::nullopt;
    size_t open = line.rfind('{');
    if (open == std::string::npos || open + 2 > line.size() - 1) return std::nullopt;
    std::string_view digits(line.data() + open + 1, line.size() - open - 2);
    // Ten digits at most, so stoull cannot overflow.
    if (digits.empty() || digits.size() > 10 || digits.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    // The '~' belongs to the announcement and is cut off with it.
    start = open > 0 && line[open - 1] == '~' ? open - 1 : open;
    return static_cast<size_t>(std::stoull(std::string(digits)));
}

// Accepts 1 to 4294967295. Zero is refused, which lets read_fetch use uid 0 for "none seen".
std::optional<uint32_t> number_of(std::string_view text) {
    if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    uint64_t value = std::stoull(std::string(text));
    if (value == 0 || value > UINT32_MAX) return std::nullopt;
    return static_cast<uint32_t>(value);
}

// The word must be given in lower case, since only the text is lowered.
bool starts_with_word(std::string_view text, std::string_view word) {
    return text.size() >= word.size() && ascii::lower(text.substr(0, word.size())) == word;
}

// The first word of a status text, lower case.
std::string first_word(std::string_view text) {
    return ascii::lower(text.substr(0, text.find(' ')));
}

// One token of a FETCH item list.
struct Token {
    enum Kind { atom, quoted, literal, open, close } kind;
    std::string text;  // atom or quoted text
    size_t index = 0;  // of a literal, in the line's order
};

// Splits the items of "* n FETCH (...)" after its opening parenthesis. An atom runs through
// brackets whole ("BODY[HEADER.FIELDS (FROM)]<0>"); a quoted string is unescaped.
class Tokens {
public:
    // Keeps a view, so the line must outlive the tokenizer.
    explicit Tokens(std::string_view text) : m_text(text) {}

    // False at the end; throws std::invalid_argument on a token that does not end.
    bool next(Token& token) {
        while (m_at < m_text.size() && m_text[m_at] == ' ') ++m_at;
        if (m_at == m_text.size()) return false;
        char c = m_text[m_at];
        if (c == '(' || c == ')') {
            token = {c == '(' ? Token::open : Token::close, {}, 0};
            ++m_at;
        } else if (c == kLiteral) {
            // Counts every literal, also those inside lists that read_fetch skips, so the index
            // keeps matching m_literals.
            token = {Token::literal, {}, m_literals++};
            ++m_at;
        } else if (c == '"') {
            token = {Token::quoted, quoted(), 0};
        } else {
            token = {Token::atom, atom(), 0};
        }
        return true;
    }

private:
    std::string quoted() {
        std::string text;
        for (size_t at = m_at + 1; at < m_text.size(); ++at) {
            char c = m_text[at];
            if (c == '"') {
                m_at = at + 1;
                return text;
            }
            // The character after a backslash is taken as it is, so an escaped quote does not end
            // the string.
            if (c == '\\' && at + 1 < m_text.size()) c = m_text[++at];
            text += c;
        }
        throw std::invalid_argument("a quoted string does not end");
    }

    // next calls this only on a character that can begin an atom, so at least one character is
    // consumed and the token loop advances.
    std::string atom() {
        size_t at = m_at;
        while (at < m_text.size() && !std::strchr(" ()\"", m_text[at]) && m_text[at] != kLiteral) {
            if (m_text[at] == '[') {
                size_t close = m_text.find(']', at);
                if (close == std::string_view::npos) throw std::invalid_argument("a section does not end");
                at = close;
            }
            ++at;
        }
        std::string text(m_text.substr(m_at, at - m_at));
        m_at = at;
        return text;
    }

    std::string_view m_text;
    size_t m_at = 0;
    size_t m_literals = 0;
};

// "BODY[]" with or without "<origin>": the whole message, the only section this reader asks for.
bool is_whole_body(const std::string& name) {
    std::string lower = ascii::lower(name);
    return lower == "body[]" || (lower.starts_with("body[]<") && lower.ends_with(">"));
}

}  // namespace

// Section names must be in upper case, as section_of compares them that way. m_max_literals reads
// the member m_sections, which therefore has to be declared before it in the class.
FetchAnswerReader::FetchAnswerReader(std::vector<std::string> tags, size_t max_literal,
                                     std::vector<std::string> sections)
    : m_waiting(std::move(tags)),
      m_max_literal(max_literal),
      m_sections(std::move(sections)),
      m_max_literals(std::max(kMaxLiterals, m_sections.size() + 1)) {}

// Returns how many bytes were consumed. That is fewer than given when the state leaves reading
// midway, for instance when the last tag is answered and more bytes follow. An unfinished line or
// literal is kept for the next call.
size_t FetchAnswerReader::feed(std::string_view bytes, std::vector<Message>& messages) {
    size_t at = 0;
    while (at < bytes.size() && m_state == State::reading) {
        // Literal bytes are taken by count alone, so line breaks and NULs inside them have no
        // meaning. With 25 bytes left and 10 in the chunk, 15 remain for the next call.
        if (m_in_literal) {
            size_t take = std::min(m_literal_left, bytes.size() - at);
            m_literals.back().append(bytes.data() + at, take);
            at += take;
            m_literal_left -= take;
            m_in_literal = m_literal_left > 0;
            continue;
        }
        size_t newline = bytes.find('\n', at);
        size_t end = newline == std::string_view::npos ? bytes.size() : newline;
        // Checked before appending, and against the whole logical line, which continues after each
        // literal.
        if (m_line.size() + (end - at) > kMaxLine) {
            fail("a line longer than " + std::to_string(kMaxLine) + " bytes");
            break;
        }
        // A NUL from the server would pass for a placeholder and shift the numbering of the
        // literals.
        if (std::memchr(bytes.data() + at, kLiteral, end - at)) {
            fail("a NUL byte outside a literal");
            break;
        }
        m_line.append(bytes.data() + at, end - at);
        if (newline == std::string_view::npos) return bytes.size();
        at = newline + 1;
        // Tested on m_line rather than on the chunk, so a CR that came with the previous chunk is
        // removed too.
        if (!m_line.empty() && m_line.back() == '\r') m_line.pop_back();
        size_t start = 0;
        if (auto size = announced_literal(m_line, start)) {
            // The byte limit covers all literals of one logical line: with a limit of 1000 and 600
            // used, 400 passes and 401 fails. Subtracting cannot wrap, because the used bytes
            // never exceed the limit.
            if (*size > m_max_literal - m_line_literal_bytes || m_literals.size() == m_max_literals) {
                fail("a literal past the limits (" + std::to_string(*size) + " bytes)");
                break;
            }
            m_line_literal_bytes += *size;
            // The line is not finished yet. "* 1 FETCH (BODY[] {5}", the bytes "hello" and " UID
            // 7)" end up as one line with a NUL in place of "{5}".
            m_line.resize(start);
            m_line += kLiteral;
            m_literals.emplace_back().reserve(*size);
            m_literal_left = *size;
            // "{0}" leaves an empty literal, and reading goes straight on with the line.
            m_in_literal = *size > 0;
            continue;
        }
        end_of_line(messages);
    }
    return at;
}

void FetchAnswerReader::end_of_line(std::vector<Message>& messages) {
    std::string line;
    line.swap(m_line);
    if (line.starts_with("* ")) {
        std::string_view rest = std::string_view(line).substr(2);
        size_t space = rest.find(' ');
        if (first_word(rest) == "bye") {
            fail("the server ended the session: " + line);
        } else if (space != std::string_view::npos && number_of(rest.substr(0, space)) &&
                   starts_with_word(rest.substr(space + 1), "fetch (")) {
            // Skips the blank and the 7 characters of "fetch (", so read_fetch starts inside the
            // open list. The sequence number is checked but not passed on; messages are known by
            // UID.
            read_fetch(rest.substr(space + 1 + 7), messages);
        }
        // Any other untagged answer (EXISTS, EXPUNGE, FLAGS, OK ...) says nothing about these messages.
    } else if (auto tag = std::find_if(m_waiting.begin(), m_waiting.end(),
                                       [&](const std::string& waiting) { return line.starts_with(waiting + " "); });
               tag != m_waiting.end()) {
        // Copied first, since erase destroys the string that tag points to. The blank in the
        // prefix test keeps "A1" from matching "A12 OK".
        std::string name = *tag;
        m_waiting.erase(tag);
        answered(name, std::string_view(line).substr(name.size() + 1));
    } else {
        fail("an unexpected line: " + line.substr(0, 200));
    }
    // Cleared only now, because read_fetch moves values out of the literals. The next line counts
    // its literals from 0 again.
    m_literals.clear();
    m_line_literal_bytes = 0;
}

// A refusal does not stop the reading: the other tags are still awaited, and the state changes
// when the last one is answered. One refusal among several makes the final state refused, and
// m_reason keeps the text of the first.
void FetchAnswerReader::answered(const std::string& tag, std::string_view status) {
    std::string word = first_word(status);
    if (word == "no" || word == "bad") {
        std::string text = word.size() < status.size() ? std::string(status.substr(word.size() + 1)) : "FETCH refused";
        if (m_refusals.empty()) m_reason = text;
        m_refusals.emplace(tag, std::move(text));
    } else if (word != "ok") {
        return fail("an unknown status: " + tag + " " + std::string(status));
    }
    if (m_waiting.empty()) m_state = m_refusals.empty() ? State::done : State::refused;
}

// Names and values alternate at depth 1, and an empty name means that a name is due. In "UID 7
// FLAGS (a) BODY[] <literal>)" the list after FLAGS raises the depth to 2, its content is skipped,
// its end clears the name, and the last parenthesis brings the depth to 0.
void FetchAnswerReader::read_fetch(std::string_view items, std::vector<Message>& messages) {
    Tokens tokens(items);
    Token token;
    int depth = 1;
    std::string name;  // the item whose value comes next
    uint32_t uid = 0;
    std::optional<std::string> body;
    std::map<std::string, std::string> sections;
    try {
        while (depth > 0 && tokens.next(token)) {
            if (token.kind == Token::open) {
                if (depth == 1 && name.empty()) return fail("a list where an item name belongs");
                if (++depth > kMaxDepth) return fail("lists nested too deep");
                continue;
            }
            if (token.kind == Token::close) {
                if (--depth == 1) name.clear();  // a list value ended
                continue;
            }
            if (depth > 1) continue;  // inside a list value: nothing this reader needs
            if (name.empty()) {
                if (token.kind != Token::atom) return fail("a value where an item name belongs");
                name = token.text;
                continue;
            }
            if (ascii::lower(name) == "uid") {
                auto number = token.kind == Token::atom ? number_of(token.text) : std::nullopt;
                if (!number) return fail("a UID that is not a number");
                uid = *number;
            } else if (std::string section = section_of(name); is_whole_body(name) || !section.empty()) {
                std::optional<std::string> value;  // NIL: nothing to read
                if (token.kind == Token::literal && token.index < m_literals.size())
                    value = std::move(m_literals[token.index]);
                else if (token.kind == Token::quoted)
                    value = std::move(token.text);
                // A repeated whole body replaces the earlier one, while a repeated section keeps
                // its first value. A NIL section is stored as an empty string, so it still counts
                // as answered.
                if (section.empty())
                    body = std::move(value);
                else
                    sections.try_emplace(section, value.value_or(std::string()));
            }
            name.clear();
        }
        // Fails both when the items run out before the closing parenthesis and when anything
        // follows it.
        if (depth != 0 || tokens.next(token)) return fail("a FETCH item list that does not close");
    } catch (const std::invalid_argument& error) {
        return fail(error.what());
    }
    // An answer without a UID cannot be assigned to a message and is passed over without failing.
    if (uid == 0) return;
    if ((body && !body->empty()) || !sections.empty())
        messages.push_back({uid, body.value_or(std::string()), std::move(sections)});
}

// Gives "1.MIME" for "body[1.mime]<0>" if that section was requested, and an empty string for
// other items. "BODY[]" has an empty name and so gives an empty string either way, which leaves it
// to is_whole_body.
std::string FetchAnswerReader::section_of(const std::string& item) const {
    std::string upper = item;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (!upper.starts_with("BODY[")) return {};
    size_t close = upper.find(']');
    if (close == std::string::npos) return {};
    std::string_view origin = std::string_view(upper).substr(close + 1);
    if (!origin.empty() && !(origin.front() == '<' && origin.back() == '>')) return {};
    std::string name = upper.substr(5, close - 5);
    return std::find(m_sections.begin(), m_sections.end(), name) != m_sections.end() ? name : std::string();
}

// Ends the reading for good and replaces any earlier reason. Messages already appended stay in the
// caller's list.
void FetchAnswerReader::fail(std::string reason) {
    m_state = State::malformed;
    m_reason = std::move(reason);
}

// Accepts "HEADER", part numbers such as "1.2", and those with ".MIME" appended, in upper case
// only. "1..2", ".1", "1." and a bare ".MIME" are refused, and the 64 characters are counted
// without the suffix.
bool is_section_name(std::string_view name) {
    if (name == "HEADER") return true;
    if (name.ends_with(".MIME")) name.remove_suffix(5);
    if (name.empty() || name.size() > 64) return false;
    bool digit_before = false;
    for (char c : name) {
        if (c == '.') {
            if (!digit_before) return false;
            digit_before = false;
        } else if (c >= '0' && c <= '9') {
            digit_before = true;
        } else {
            return false;
        }
    }
    return digit_before;
}

// Works on its own copy: 7, 3, 4, 5, 4 becomes "3:5,7". No uids give an empty string.
std::string uid_set(std::vector<uint32_t> uids) {
    std::sort(uids.begin(), uids.end());
    uids.erase(std::unique(uids.begin(), uids.end()), uids.end());
    std::string set;
    for (size_t i = 0; i < uids.size();) {
        // Extends the run while the next uid is one higher. The addition cannot wrap, since a
        // larger uid follows in the sorted, unique list.
        size_t last = i;
        while (last + 1 < uids.size() && uids[last + 1] == uids[last] + 1) ++last;
        if (!set.empty()) set += ',';
        set += std::to_string(uids[i]);
        if (last > i) set += ':' + std::to_string(uids[last]);
        i = last + 1;
    }
    return set;
}

}  // namespace quillory::imap
