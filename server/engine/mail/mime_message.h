#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace quillory::mime {

inline constexpr size_t kBodyLimit = 10000;
inline constexpr size_t kHtmlLimit = 150000;

// What the mail fetcher reads out of one RFC 5322 message. Texts are valid UTF-8.
struct MessageContent {
    std::string sender;     // decoded From, empty when absent
    std::string subject;    // decoded Subject, empty when absent
    std::string date;       // Date exactly as received (unfolded, trimmed)
    std::string body;       // plain-text body, at most kBodyLimit characters
    std::string body_html;  // first non-empty HTML part, at most kHtmlLimit characters
    std::string all_html;   // every HTML part joined, for finding links
};

class MalformedMessage : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Throws MalformedMessage when the bytes cannot be read as a message at all.
MessageContent parse_message(std::string_view raw);

}  // namespace quillory::mime
