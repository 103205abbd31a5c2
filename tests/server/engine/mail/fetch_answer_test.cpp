#include "engine/mail/fetch_answer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillory::imap {
namespace {

using State = FetchAnswerReader::State;
using namespace std::string_literals;

struct Read {
    State state;
    std::vector<std::pair<uint32_t, std::string>> messages;
    std::string reason;
    size_t used = 0;
};

// Feeds the answer in pieces of `piece` bytes (0: all at once), as reads from a socket come.
Read read_answer(const std::string& answer, size_t piece = 0, size_t max_literal = 1000) {
    FetchAnswerReader reader("Q7", max_literal);
    std::vector<FetchAnswerReader::Message> messages;
    Read read{};
    size_t step = piece == 0 ? answer.size() : piece;
    for (size_t at = 0; at < answer.size() && reader.state() == State::reading; at += step) {
        std::string_view chunk = std::string_view(answer).substr(at, step);
        read.used = at + reader.feed(chunk, messages);
    }
    read.state = reader.state();
    read.reason = reader.reason();
    for (auto& message : messages) read.messages.emplace_back(message.uid, message.bytes);
    return read;
}

using Messages = std::vector<std::pair<uint32_t, std::string>>;

struct Answer {
    const char* name;
    std::string text;
    Messages messages;
};

TEST(FetchAnswerReader, ReadsEveryShapeOfAnAnswerHoweverTheBytesArrive) {
    const std::vector<Answer> answers = {
        {"uid first", "* 1 FETCH (UID 10 BODY[]<0> {5}\r\nHello)\r\nQ7 OK done\r\n", {{10, "Hello"}}},
        {"body first", "* 1 FETCH (BODY[] {5}\r\nHello UID 10)\r\nQ7 OK done\r\n", {{10, "Hello"}}},
        {"flags in between",
         "* 2 FETCH (UID 11 FLAGS (\\Seen $Label1) BODY[]<0> {3}\r\nabc)\r\nQ7 OK\r\n",
         {{11, "abc"}}},
        {"lower case", "* 1 fetch (uid 12 body[]<0> {2}\r\nhi)\r\nQ7 ok done\r\n", {{12, "hi"}}},
        {"quoted body", "* 1 FETCH (UID 13 BODY[]<0> \"a \\\"b\\\" c\")\r\nQ7 OK done\r\n", {{13, "a \"b\" c"}}},
        {"NIL and empty bodies give nothing",
         "* 1 FETCH (UID 14 BODY[]<0> NIL)\r\n* 2 FETCH (UID 15 BODY[]<0> {0}\r\n)\r\nQ7 OK done\r\n",
         {}},
        {"a literal holding CRLF, parentheses and a false tag",
         "* 1 FETCH (UID 16 BODY[]<0> {24}\r\nQ7 OK no\r\n(x) {3}\r\nabc\r\n)\r\nQ7 OK done\r\n",
         {{16, "Q7 OK no\r\n(x) {3}\r\nabc\r\n"}}},
        {"untagged news in between",
         "* 3 EXISTS\r\n* 1 FETCH (UID 17 BODY[]<0> {1}\r\nx)\r\n* 2 EXPUNGE\r\n* OK [ALERT] {2}\r\nab\r\n"
         "* 2 FETCH (FLAGS (\\Seen))\r\n* 3 FETCH (UID 18 BODY[]<0> {1}\r\ny)\r\nQ7 OK done\r\n",
         {{17, "x"}, {18, "y"}}},
        {"a section of another name is not the body",
         "* 1 FETCH (UID 19 BODY[]<0> {1}\r\nz BODY[HEADER.FIELDS (FROM TO)] {4}\r\nFrom)\r\nQ7 OK done\r\n",
         {{19, "z"}}},
        {"a literal eight", "* 1 FETCH (UID 20 BODY[]<0> ~{2}\r\nok)\r\nQ7 OK done\r\n", {{20, "ok"}}},
    };
    for (const Answer& answer : answers) {
        for (size_t piece : {size_t{0}, size_t{1}, size_t{2}, size_t{7}}) {
            SCOPED_TRACE(std::string(answer.name) + ", pieces of " + std::to_string(piece));
            Read read = read_answer(answer.text, piece);
            EXPECT_EQ(read.state, State::done) << read.reason;
            EXPECT_EQ(read.messages, answer.messages);
            EXPECT_EQ(read.used, answer.text.size());
        }
    }
}

TEST(FetchAnswerReader, StopsAtTheTaggedLineAndTellsARefusal) {
    Read done = read_answer("* 1 FETCH (UID 3 BODY[] {1}\r\nx)\r\nQ7 OK done\r\n* 9 EXISTS\r\n", 0);
    EXPECT_EQ(done.state, State::done);
    EXPECT_EQ(done.used, std::string("* 1 FETCH (UID 3 BODY[] {1}\r\nx)\r\nQ7 OK done\r\n").size());

    for (const char* line : {"Q7 NO [SERVERBUG] Internal error\r\n", "Q7 BAD [SERVERBUG] Internal error\r\n"}) {
        Read refused = read_answer(std::string("* 1 FETCH (UID 3 BODY[] {1}\r\nx)\r\n") + line);
        EXPECT_EQ(refused.state, State::refused);
        EXPECT_EQ(refused.reason, "[SERVERBUG] Internal error");
        EXPECT_EQ(refused.messages, (Messages{{3, "x"}})) << "what came before the refusal still counts";
    }
    EXPECT_EQ(read_answer("Q7 NO\r\n").state, State::refused);
}

TEST(FetchAnswerReader, RefusesWhatTheAnswerCannotBeWithinItsBounds) {
    const std::string long_line = "* 1 FETCH (UID 1 X " + std::string(FetchAnswerReader::kMaxLine, 'a') + ")\r\n";
    std::string many_literals = "* OK";
    for (size_t i = 0; i <= FetchAnswerReader::kMaxLiterals; ++i) many_literals += " {1}\r\nx";
    many_literals += "\r\n";
    const std::vector<std::pair<const char*, std::string>> answers = {
        {"a line past the limit", long_line},
        {"a NUL outside a literal", "* 1 FETCH (UID 1\0 BODY[] {1}\r\nx)\r\n"s},
        {"a literal past the limit", "* 1 FETCH (UID 1 BODY[] {1001}\r\n"},
        {"a literal count of eleven digits", "* 1 FETCH (UID 1 BODY[] {99999999999}\r\n"},
        {"too many literals in a line", many_literals},
        {"lists nested too deep", "* 1 FETCH (UID 1 FLAGS ((((((((((x))))))))))\r\n"},
        {"a UID that is not a number", "* 1 FETCH (UID x1 BODY[] {1}\r\nx)\r\n"},
        {"a UID of zero", "* 1 FETCH (UID 0 BODY[] {1}\r\nx)\r\n"},
        {"a UID past 32 bits", "* 1 FETCH (UID 4294967296 BODY[] {1}\r\nx)\r\n"},
        {"a quoted string that does not end", "* 1 FETCH (UID 1 BODY[] \"abc)\r\n"},
        {"a section that does not end", "* 1 FETCH (UID 1 BODY[HEADER {1}\r\nx)\r\n"},
        {"an item list that does not close", "* 1 FETCH (UID 1 BODY[] {1}\r\nx\r\n"},
        {"more after the list", "* 1 FETCH (UID 1) (UID 2)\r\n"},
        {"a list where a name belongs", "* 1 FETCH ((UID) 1)\r\n"},
        {"a continuation", "+ go ahead\r\n"},
        {"a stranger's line", "hello\r\n"},
        {"the server leaving", "* BYE shutting down\r\n"},
        {"a status of no meaning", "Q7 MAYBE\r\n"},
        {"another command's tag", "Q8 OK done\r\n"},
    };
    for (const auto& [name, answer] : answers) {
        SCOPED_TRACE(name);
        Read read = read_answer(answer + "Q7 OK done\r\n", 3);
        EXPECT_EQ(read.state, State::malformed);
        EXPECT_FALSE(read.reason.empty());
        EXPECT_TRUE(read.messages.empty());
    }
}

TEST(FetchAnswerReader, AnAnswerCutShortIsStillReading) {
    Read read = read_answer("* 1 FETCH (UID 3 BODY[] {10}\r\nabc");
    EXPECT_EQ(read.state, State::reading);
    EXPECT_TRUE(read.messages.empty());
}

TEST(UidSet, FoldsRunsInOrder) {
    const std::vector<std::pair<std::vector<uint32_t>, std::string>> cases = {
        {{}, ""},
        {{5}, "5"},
        {{1, 2, 3, 7, 9, 10}, "1:3,7,9:10"},
        {{10, 9, 3, 1, 2, 2, 7}, "1:3,7,9:10"},
        {{4294967294u, 4294967295u}, "4294967294:4294967295"},
    };
    for (const auto& [uids, set] : cases) EXPECT_EQ(uid_set(uids), set);
}

}  // namespace
}  // namespace quillory::imap
