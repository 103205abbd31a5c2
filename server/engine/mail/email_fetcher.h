#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "engine/mail/imap_session.h"
#include "engine/text/json_util.h"

namespace quillory::email_fetcher {

inline constexpr int kDefaultHoursBack = 48;
inline constexpr int kDefaultMaxPerAccount = 100;
inline constexpr std::chrono::milliseconds kConnectionTimeout{30000};

using Progress = std::function<void(const std::string&)>;

// What a fetch reads of a multipart message: only what its record reads (the structure, the header
// block, every part's MIME header and its text/plain and text/html parts, never attachments), or the
// whole message. Both give the same records; the whole message is also the fallback for a message
// or server the first does not suit.
enum class Parts { text_only, whole };

struct FetchResult {
    json emails = json::array();      // email records, unique by uid, in the order found
    std::vector<std::string> errors;  // one line per account that failed
};

// Reads the mail of the look-back window from every account (account entries of config.json).
FetchResult fetch_emails(const json& accounts, int hours_back = kDefaultHoursBack,
                         int max_per_account = kDefaultMaxPerAccount, const Progress& progress = {},
                         std::chrono::milliseconds timeout = kConnectionTimeout, Parts parts = Parts::text_only);

// The calendar day of local time now minus `hours_back` hours, the day SEARCH SINCE uses.
imap::SearchDate window_start(int hours_back);

}  // namespace quillory::email_fetcher
