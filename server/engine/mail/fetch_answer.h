#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace quillory::imap {

// Reads the server's answer to "<tag> UID FETCH <set> (UID BODY.PEEK[]<0.N>)", or to one that asks
// for named sections instead ("(UID BODY.PEEK[HEADER] BODY.PEEK[1.MIME] BODY.PEEK[1])"), as its
// bytes arrive, and hands out each message as soon as its FETCH item is complete. Each literal is
// read straight into the string that leaves with it. Several such commands sent at once are read
// as one answer: a server may interleave their FETCH items, which name no command, so each message
// leaves with what its item holds, and the reading ends at the last of their tagged lines.
//
// What it accepts is bounded whatever the server sends: a line outside literals of at most
// kMaxLine bytes; at most kMaxLiterals literals in one line, or one more than the sections asked
// for when that is more; literals of one line adding up to at most `max_literal` bytes (the parts
// of a message are no larger than the message); lists nested at most kMaxDepth deep. Anything else,
// or a shape the answer to that command cannot have, ends the reading as malformed; the connection
// is then in an unknown state.
class FetchAnswerReader {
public:
    static constexpr size_t kMaxLine = 64 * 1024;
    static constexpr size_t kMaxLiterals = 8;
    static constexpr int kMaxDepth = 8;

    struct Message {
        uint32_t uid = 0;
        std::string bytes;                            // the whole message (BODY[]), when the item holds it
        std::map<std::string, std::string> sections;  // the asked-for sections the item holds, by name
    };
    enum class State { reading, done, refused, malformed };

    // `sections` as asked for: "HEADER", "1.2", "1.2.MIME"; none for the whole message.
    FetchAnswerReader(std::vector<std::string> tags, size_t max_literal, std::vector<std::string> sections = {});
    FetchAnswerReader(std::string tag, size_t max_literal, std::vector<std::string> sections = {})
        : FetchAnswerReader(std::vector<std::string>{std::move(tag)}, max_literal, std::move(sections)) {}

    // Consumes bytes of the answer and appends the messages they complete. Returns how many bytes it
    // used: all of them, unless the tagged line ended within them (what follows is not this
    // answer's). Reading stops at the first state other than `reading`.
    size_t feed(std::string_view bytes, std::vector<Message>& messages);

    // done once every command was answered OK; refused once every command was answered and some
    // with NO or BAD.
    State state() const { return m_state; }
    // The server's text after the first NO or BAD; what was wrong when malformed.
    const std::string& reason() const { return m_reason; }
    // The server's text for each command it refused, by tag.
    const std::map<std::string, std::string>& refusals() const { return m_refusals; }

private:
    void end_of_line(std::vector<Message>& messages);
    void read_fetch(std::string_view items, std::vector<Message>& messages);
    void fail(std::string reason);
    // The asked-for section an item of the answer holds ("BODY[1.MIME]<0>" holds "1.MIME"); empty
    // for any other item.
    std::string section_of(const std::string& item) const;

    void answered(const std::string& tag, std::string_view status);

    std::vector<std::string> m_waiting;  // tags whose tagged line has not come yet
    std::map<std::string, std::string> m_refusals;
    size_t m_max_literal;
    std::vector<std::string> m_sections;
    size_t m_max_literals;
    size_t m_line_literal_bytes = 0;
    State m_state = State::reading;
    std::string m_reason;

    std::string m_line;                   // the line so far, each literal standing as one \0 byte
    std::vector<std::string> m_literals;  // this line's literals, in order
    size_t m_literal_left = 0;            // bytes still owed to the last literal
    bool m_in_literal = false;
};

// Whether a section name is one this reader and its commands speak of: "HEADER", or part numbers
// with an optional ".MIME" ("1", "1.2.MIME").
bool is_section_name(std::string_view name);

// "1:3,7,9": the set of these UIDs, ascending, runs folded.
std::string uid_set(std::vector<uint32_t> uids);

}  // namespace quillory::imap
