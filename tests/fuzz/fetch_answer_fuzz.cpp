// A FETCH answer as a server may send it, arriving in pieces of a size the first byte chooses: read
// as the answer to one whole-message fetch, and as the answer to a pipelined run of two commands
// asking for sections and for whole messages.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/mail/fetch_answer.h"

namespace {

using quillory::imap::FetchAnswerReader;
constexpr size_t kMaxLiteral = 4096;

void read(std::string_view answer, size_t piece, FetchAnswerReader reader) {
    std::vector<FetchAnswerReader::Message> messages;
    for (size_t at = 0; at < answer.size(); at += piece) {
        std::string_view chunk = answer.substr(at, piece);
        size_t used = reader.feed(chunk, messages);
        if (used > chunk.size()) __builtin_trap();
        if (reader.state() != FetchAnswerReader::State::reading) break;
        if (used != chunk.size()) __builtin_trap();  // while reading, every byte is taken
    }
    for (const auto& message : messages) {
        if (message.uid == 0 || (message.bytes.empty() && message.sections.empty())) __builtin_trap();
        size_t bytes = message.bytes.size();
        for (const auto& [name, text] : message.sections) bytes += text.size();
        if (bytes > kMaxLiteral) __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    size_t piece = data[0] % 64 + 1;
    std::string_view answer(reinterpret_cast<const char*>(data + 1), size - 1);
    read(answer, piece, FetchAnswerReader("Q1", kMaxLiteral));
    read(answer, piece,
         FetchAnswerReader(std::vector<std::string>{"Q1", "Q2"}, kMaxLiteral, {"HEADER", "1.MIME", "1"}));
    return 0;
}
