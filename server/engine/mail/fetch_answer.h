#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quillory::imap {

// Reads the server's answer to one "<tag> UID FETCH <set> (UID BODY.PEEK[]<0.N>)" as its bytes
// arrive, and hands out each message as soon as its FETCH item is complete. Each message's literal
// is read straight into the string that leaves with it.
//
// What it accepts is bounded whatever the server sends: a line outside literals of at most
// kMaxLine bytes, at most kMaxLiterals literals in one line, each at most `max_literal` bytes, and
// lists nested at most kMaxDepth deep. Anything else, or a shape the answer to that command cannot
// have, ends the reading as malformed; the connection is then in an unknown state.
class FetchAnswerReader {
public:
    static constexpr size_t kMaxLine = 64 * 1024;
    static constexpr size_t kMaxLiterals = 8;
    static constexpr int kMaxDepth = 8;

    struct Message {
        uint32_t uid = 0;
        std::string bytes;
    };
    enum class State { reading, done, refused, malformed };

    FetchAnswerReader(std::string tag, size_t max_literal);

    // Consumes bytes of the answer and appends the messages they complete. Returns how many bytes it
    // used: all of them, unless the tagged line ended within them (what follows is not this
    // answer's). Reading stops at the first state other than `reading`.
    size_t feed(std::string_view bytes, std::vector<Message>& messages);

    State state() const { return m_state; }
    // The server's text after NO or BAD; what was wrong when malformed.
    const std::string& reason() const { return m_reason; }

private:
    void end_of_line(std::vector<Message>& messages);
    void read_fetch(std::string_view items, std::vector<Message>& messages);
    void fail(std::string reason);

    std::string m_tag;
    size_t m_max_literal;
    State m_state = State::reading;
    std::string m_reason;

    std::string m_line;                   // the line so far, each literal standing as one \0 byte
    std::vector<std::string> m_literals;  // this line's literals, in order
    size_t m_literal_left = 0;            // bytes still owed to the last literal
    bool m_in_literal = false;
};

// "1:3,7,9": the set of these UIDs, ascending, runs folded.
std::string uid_set(std::vector<uint32_t> uids);

}  // namespace quillory::imap
