#pragma once

#include <string>
#include <string_view>

#include "engine/text/json_util.h"

namespace quillory::email_record {

struct Origin {
    std::string account;  // the account's label
    std::string address;
    std::string folder;
};

// First 32 hex characters of SHA-256 over "<sender>|<subject>|<date>".
std::string email_uid(const std::string& sender, const std::string& subject, const std::string& date);

// The email record of one raw message (keys in the record's order). Throws when the message
// cannot be read at all; the caller skips it.
json build(std::string_view raw_message, const Origin& origin);

}  // namespace quillory::email_record
