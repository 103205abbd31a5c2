// A FETCH answer as a server may send it, arriving in pieces of a size the first byte chooses.
#include <cstdint>
#include <string_view>
#include <vector>

#include "engine/mail/fetch_answer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    constexpr size_t kMaxLiteral = 4096;
    size_t piece = data[0] % 64 + 1;
    std::string_view answer(reinterpret_cast<const char*>(data + 1), size - 1);
    quillory::imap::FetchAnswerReader reader("Q1", kMaxLiteral);
    std::vector<quillory::imap::FetchAnswerReader::Message> messages;
    for (size_t at = 0; at < answer.size(); at += piece) {
        std::string_view chunk = answer.substr(at, piece);
        size_t used = reader.feed(chunk, messages);
        if (used > chunk.size()) __builtin_trap();
        if (reader.state() != quillory::imap::FetchAnswerReader::State::reading) break;
        if (used != chunk.size()) __builtin_trap();  // while reading, every byte is taken
    }
    for (const auto& message : messages)
        if (message.uid == 0 || message.bytes.empty() || message.bytes.size() > kMaxLiteral) __builtin_trap();
    return 0;
}
