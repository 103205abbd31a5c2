/*
 * Feeds handwritten IMAP answers to FetchAnswerReader and checks the messages, the final state and
 * how many bytes were taken. One helper reads the answer to a single command and the other reads a
 * pipelined run with several tags and requested sections; both cut the input into pieces, since a
 * socket may split it anywhere. Feeding stops once the state is no longer reading. The last tests
 * cover two small functions, one checking section names and the other writing UID lists as IMAP
 * sets.
 */
#include "engine/mail/fetch_answer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace quillory::imap {
namespace {

using State = FetchAnswerReader::State;
using namespace std::string_literals;

// The outcome of one answer in plain values, so that tests can compare it directly.
struct Read {
    State state;
    std::vector<std::pair<uint32_t, std::string>> messages;
    std::string reason;
    // Counts from the start of the whole answer, not of the last piece.
    size_t used = 0;
};

// Feeds the answer in pieces of `piece` bytes (0: all at once), as reads from a socket come.
Read read_answer(const std::string& answer, size_t piece = 0, size_t max_literal = 1000) {
    // The answers passed to this helper have to end with a line tagged Q7; a line with another tag
    // is malformed to this reader.
    FetchAnswerReader reader("Q7", max_literal);
    std::vector<FetchAnswerReader::Message> messages;
    Read read{};
    // An empty answer gives a step of 0, which does no harm because the loop below is then not
    // entered.
    size_t step = piece == 0 ? answer.size() : piece;
    for (size_t at = 0; at < answer.size() && reader.state() == State::reading; at += step) {
        std::string_view chunk = std::string_view(answer).substr(at, step);
        // feed returns how much of the piece it took, so adding the offset gives the total. With
        // pieces of 7 and an answer of 20 bytes, the last piece starts at 14 and adds 6.
        read.used = at + reader.feed(chunk, messages);
    }
    read.state = reader.state();
    read.reason = reader.reason();
    // The messages are delivered through the vector given to feed, which collects them across the
    // pieces.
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
    // A literal {n} announces that n bytes of data follow the line end, whatever they look like.
    // The case with the false tag has 10 + 9 + 5 = 24 bytes, so the "Q7 OK no" inside it must not
    // end the answer. The UID may come after the body, so a message cannot be attributed until its
    // item is complete.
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
        // One byte at a time splits each line end and each literal count; the other sizes move the
        // cuts to different places. The result has to be the same for all of them.
        for (size_t piece : {size_t{0}, size_t{1}, size_t{2}, size_t{7}}) {
            SCOPED_TRACE(std::string(answer.name) + ", pieces of " + std::to_string(piece));
            Read read = read_answer(answer.text, piece);
            EXPECT_EQ(read.state, State::done) << read.reason;
            EXPECT_EQ(read.messages, answer.messages);
            // Everything up to the end of the tagged line has been taken and nothing is left over.
            EXPECT_EQ(read.used, answer.text.size());
        }
    }
}

TEST(FetchAnswerReader, StopsAtTheTaggedLineAndTellsARefusal) {
    Read done = read_answer("* 1 FETCH (UID 3 BODY[] {1}\r\nx)\r\nQ7 OK done\r\n* 9 EXISTS\r\n", 0);
    EXPECT_EQ(done.state, State::done);
    // The EXISTS line after the tagged one is not consumed. Those bytes belong to whatever is read
    // next, and the caller finds them by the count.
    EXPECT_EQ(done.used, std::string("* 1 FETCH (UID 3 BODY[] {1}\r\nx)\r\nQ7 OK done\r\n").size());

    // NO and BAD are treated alike, and the reason is the text after the status word, without the
    // line end.
    for (const char* line : {"Q7 NO [SERVERBUG] Internal error\r\n", "Q7 BAD [SERVERBUG] Internal error\r\n"}) {
        Read refused = read_answer(std::string("* 1 FETCH (UID 3 BODY[] {1}\r\nx)\r\n") + line);
        EXPECT_EQ(refused.state, State::refused);
        EXPECT_EQ(refused.reason, "[SERVERBUG] Internal error");
        EXPECT_EQ(refused.messages, (Messages{{3, "x"}})) << "what came before the refusal still counts";
    }
    // A refusal without a text is still a refusal.
    EXPECT_EQ(read_answer("Q7 NO\r\n").state, State::refused);
}

TEST(FetchAnswerReader, RefusesWhatTheAnswerCannotBeWithinItsBounds) {
    // The filler alone is as long as the limit, so the words around it push the line over.
    const std::string long_line = "* 1 FETCH (UID 1 X " + std::string(FetchAnswerReader::kMaxLine, 'a') + ")\r\n";
    std::string many_literals = "* OK";
    // The comparison with <= makes one literal more than the limit allows.
    for (size_t i = 0; i <= FetchAnswerReader::kMaxLiterals; ++i) many_literals += " {1}\r\nx";
    many_literals += "\r\n";
    // Several cases sit just past a limit: 1001 bytes against the helper's 1000, and 4294967296,
    // one more than 32 bits can hold. The case with the NUL needs the s suffix, because a plain
    // literal would end at the NUL when it is turned into a string.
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
        // A proper closing line follows the bad input, so a reader that skipped over the fault
        // would end as done and fail the test.
        Read read = read_answer(answer + "Q7 OK done\r\n", 3);
        EXPECT_EQ(read.state, State::malformed);
        EXPECT_FALSE(read.reason.empty());
        // Nothing from the bad line is handed out, even where a complete literal stood in it.
        EXPECT_TRUE(read.messages.empty());
    }
}

TEST(FetchAnswerReader, AnAnswerCutShortIsStillReading) {
    // Ten bytes are announced and three arrive. The reader keeps waiting and gives out no partial
    // body, so noticing that the connection has ended is up to the caller.
    Read read = read_answer("* 1 FETCH (UID 3 BODY[] {10}\r\nabc");
    EXPECT_EQ(read.state, State::reading);
    EXPECT_TRUE(read.messages.empty());
}

// What one pipelined run of commands gave: whole messages and sections by UID, and the refusals.
struct PipelinedRead {
    State state;
    // Keyed by UID, so a second message with the same UID would replace the first.
    std::map<uint32_t, std::string> whole;
    std::map<uint32_t, std::map<std::string, std::string>> sections;
    // From the tag of a refused command to the reason the server gave.
    std::map<std::string, std::string> refusals;
    size_t used = 0;
};

PipelinedRead read_run(const std::string& answer, size_t piece, const std::vector<std::string>& tags,
             const std::vector<std::string>& sections, size_t max_literal = 1000) {
    // Takes the list of tags still to be answered and the sections asked for, where the other
    // helper gives a single tag.
    FetchAnswerReader reader(tags, max_literal, sections);
    std::vector<FetchAnswerReader::Message> messages;
    PipelinedRead run{};
    size_t step = piece == 0 ? answer.size() : piece;
    for (size_t at = 0; at < answer.size() && reader.state() == State::reading; at += step)
        run.used = at + reader.feed(std::string_view(answer).substr(at, step), messages);
    run.state = reader.state();
    run.refusals = reader.refusals();
    for (auto& message : messages) {
        // Runs inside the helper, so the calling test fails if an item mixes both kinds, but
        // reading goes on. An item with neither is left out of both maps.
        EXPECT_TRUE(message.bytes.empty() || message.sections.empty()) << "one item, one kind";
        if (!message.bytes.empty()) run.whole[message.uid] = message.bytes;
        if (!message.sections.empty()) run.sections[message.uid] = message.sections;
    }
    return run;
}

TEST(FetchAnswerReader, ReadsTheSectionsAskedForAndInterleavedCommandsByWhatEachItemHolds) {
    // Q1 asked for sections, Q2 for whole messages; the server answers them interleaved, Q2 first.
    const std::string answer =
        "* 1 FETCH (UID 5 BODY[HEADER] {9}\r\nSubject:\n BODY[1.MIME] NIL BODY[1] \"hi\" BODY[2] {3}\r\nnot)\r\n"
        "* 2 FETCH (UID 6 BODY[]<0> {5}\r\nwhole)\r\n"
        "Q2 OK done\r\n"
        "* 3 FETCH (uid 7 body[header] {2}\r\nH: body[1]<0> {1}\r\nx FLAGS (\\Seen))\r\n"
        "* 4 FETCH (UID 8 FLAGS ())\r\n"
        "Q1 OK done\r\n";
    for (size_t piece : {size_t{0}, size_t{1}, size_t{5}}) {
        SCOPED_TRACE("pieces of " + std::to_string(piece));
        PipelinedRead run = read_run(answer, piece, {"Q1", "Q2"}, {"HEADER", "1.MIME", "1"});
        EXPECT_EQ(run.state, State::done);
        EXPECT_EQ(run.used, answer.size());
        EXPECT_EQ(run.whole, (std::map<uint32_t, std::string>{{6, "whole"}}));
        // A requested section answered with NIL is kept as an empty string, so it differs from one
        // that was not answered. For UID 7 the section 1.MIME is simply absent.
        EXPECT_EQ(run.sections,
                  (std::map<uint32_t, std::map<std::string, std::string>>{
                      {5, {{"HEADER", "Subject:\n"}, {"1.MIME", ""}, {"1", "hi"}}},  // 2 was not asked for
                      {7, {{"HEADER", "H:"}, {"1", "x"}}}}));
    }
}

TEST(FetchAnswerReader, ARunEndsAtItsLastTaggedLineAndKeepsReadingPastARefusal) {
    const std::string answer =
        "Q3 NO [SERVERBUG] no parts today\r\n* 1 FETCH (UID 9 BODY[]<0> {1}\r\ny)\r\nQ4 OK done\r\n* 5 EXISTS\r\n";
    PipelinedRead run = read_run(answer, 3, {"Q3", "Q4"}, {"HEADER"});
    // One refused command makes the whole run refused, but not before the last tag has been
    // answered, so the message fetched by Q4 is still there.
    EXPECT_EQ(run.state, State::refused);
    EXPECT_EQ(run.refusals, (std::map<std::string, std::string>{{"Q3", "[SERVERBUG] no parts today"}}));
    EXPECT_EQ(run.whole, (std::map<uint32_t, std::string>{{9, "y"}}));
    EXPECT_EQ(run.used, answer.size() - std::string("* 5 EXISTS\r\n").size());

    EXPECT_EQ(read_run("Q3 OK\r\nQ3 OK\r\nQ4 OK\r\n", 0, {"Q3", "Q4"}, {}).state, State::malformed)
        << "a tag answered twice";
    // With one of two tags answered the run is not finished, even though the input ends on a
    // complete line.
    EXPECT_EQ(read_run("Q3 OK\r\n", 0, {"Q3", "Q4"}, {}).state, State::reading);
}

TEST(FetchAnswerReader, TheLiteralsOfOneLineAddUpToTheLimitAndTheirCountFollowsTheSectionsAskedFor) {
    // 600 + 600 bytes of sections in one item: more than a message of 1000 bytes can hold.
    const std::string over = "* 1 FETCH (UID 1 BODY[1] {600}\r\n" + std::string(600, 'a') + " BODY[2] {600}\r\n" +
                             std::string(600, 'b') + ")\r\nQ1 OK\r\n";
    EXPECT_EQ(read_run(over, 0, {"Q1"}, {"1", "2"}).state, State::malformed);

    std::vector<std::string> sections;
    std::string items = "* 1 FETCH (UID 1";
    // Builds one item with twelve literals of one byte, which keeps the sum of bytes small and
    // leaves the number of literals as the thing under test.
    for (int i = 1; i <= 12; ++i) {
        sections.push_back(std::to_string(i));
        items += " BODY[" + std::to_string(i) + "] {1}\r\nx";
    }
    items += ")\r\nQ1 OK\r\n";
    PipelinedRead twelve = read_run(items, 0, {"Q1"}, sections);
    EXPECT_EQ(twelve.state, State::done);
    EXPECT_EQ(twelve.sections[1].size(), 12u);
    // The same bytes are malformed when one section is asked for, because the permitted number of
    // literals grows with the list of sections.
    EXPECT_EQ(read_run(items, 0, {"Q1"}, {"1"}).state, State::malformed) << "twelve literals where two were asked for";
}

TEST(SectionName, OnlyTheHeaderAndPartNumbers) {
    // Accepted are HEADER by itself and part numbers joined by dots, with MIME allowed as the last
    // step after a number.
    for (const char* name : {"HEADER", "1", "1.2", "1.2.MIME", "10.20.30"}) EXPECT_TRUE(is_section_name(name)) << name;
    // Refused are empty steps such as in "1..2", MIME without a number or before the end, and
    // lower case. A "]" in a name would close the brackets of BODY[...] too early.
    for (const char* name : {"", "TEXT", "header", "1.", ".1", "1..2", "1.MIME.2", "MIME", ".MIME", "1 2", "1]",
                             "HEADER.FIELDS (FROM)", "1.2.mime"})
        EXPECT_FALSE(is_section_name(name)) << name;
}

TEST(UidSet, FoldsRunsInOrder) {
    // The input is sorted and duplicates are dropped before runs are folded: 10, 9, 3, 1, 2, 2, 7
    // becomes 1, 2, 3, 7, 9, 10 and then "1:3,7,9:10". Two neighbours already form a range. The
    // last case ends at the largest 32-bit number, where adding one would wrap to zero, and an
    // empty list gives an empty string.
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
