#include "engine/mail/base64_body.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace quillory::base64_body {
namespace {

constexpr uint8_t kSkip = 0xFF;
constexpr uint8_t kEnd = 0x40;

constexpr std::array<uint8_t, 256> make_ranks() {
    std::array<uint8_t, 256> ranks{};
    for (auto& rank : ranks) rank = kSkip;
    constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (size_t i = 0; i < alphabet.size(); ++i) ranks[static_cast<uint8_t>(alphabet[i])] = static_cast<uint8_t>(i);
    ranks['='] = kEnd;
    return ranks;
}
constexpr std::array<uint8_t, 256> kRanks = make_ranks();

}  // namespace

std::string decode(std::string_view encoded, size_t max_bytes) {
    std::string out(encoded.size() / 4 * 3 + 3, '\0');
    // Plain pointers only inside the loops: a store through a character pointer could otherwise
    // change anything the compiler cannot prove apart, and would make it reload them every byte.
    auto* const first = reinterpret_cast<uint8_t*>(out.data());
    uint8_t* write = first;
    uint8_t* const full = first + std::min(max_bytes, out.size());
    const auto* in = reinterpret_cast<const uint8_t*>(encoded.data());
    const uint8_t* const end = in + encoded.size();
    uint32_t saved = 0;
    int count = 0;  // characters of the current quartet
    while (in < end && write < full) {
        // Whole quartets of alphabet characters, the bulk of every line, four at a time.
        if (count == 0) {
            while (end - in >= 4 && write < full) {
                uint32_t a = kRanks[in[0]], b = kRanks[in[1]], c = kRanks[in[2]], d = kRanks[in[3]];
                if ((a | b | c | d) & 0xC0) break;  // a skipped character or the end mark among them
                uint32_t bits = (a << 18) | (b << 12) | (c << 6) | d;
                write[0] = static_cast<uint8_t>(bits >> 16);
                write[1] = static_cast<uint8_t>(bits >> 8);
                write[2] = static_cast<uint8_t>(bits);
                write += 3;
                in += 4;
            }
            if (in == end || write >= full) break;
        }
        uint8_t rank = kRanks[*in++];
        if (rank == kSkip) continue;
        if (rank == kEnd) {
            // The "=" counts as a character of its quartet; with two or three real ones before
            // it, their bits give one or two bytes.
            if (count >= 2) {
                saved <<= count == 2 ? 12 : 6;
                *write++ = static_cast<uint8_t>(saved >> 16);
                if (count == 3) *write++ = static_cast<uint8_t>(saved >> 8);
            }
            break;
        }
        saved = (saved << 6) | rank;
        if (++count == 4) {
            write[0] = static_cast<uint8_t>(saved >> 16);
            write[1] = static_cast<uint8_t>(saved >> 8);
            write[2] = static_cast<uint8_t>(saved);
            write += 3;
            saved = 0;
            count = 0;
        }
    }
    out.resize(std::min(static_cast<size_t>(write - first), max_bytes));
    return out;
}

}  // namespace quillory::base64_body
