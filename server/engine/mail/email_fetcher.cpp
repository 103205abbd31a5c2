#include "engine/mail/email_fetcher.h"

#include <ctime>
#include <future>
#include <memory>
#include <optional>
#include <unordered_set>

#include "engine/mail/email_record.h"
#include "engine/text/utf8.h"

namespace quillory::email_fetcher {
namespace {

// Messages per UID FETCH: one round trip for a typical folder, bounded memory for a large one.
constexpr size_t kFetchBatch = 100;
constexpr size_t kBatchBytes = 16 * 1024 * 1024;
// Only the beginning of a larger message is read: headers and text come first, and the record
// keeps at most 10,000 + 150,000 characters of it anyway.
constexpr size_t kMaxMessageBytes = 4 * 1024 * 1024;
constexpr size_t kReasonLength = 80;

struct Account {
    std::string label;
    std::string address;
    std::string password;
    std::string host;
    int port = 993;
    std::vector<std::string> folders;
};

Account read_account(const json& entry) {
    Account account;
    account.label = entry.contains("label") && entry["label"].is_string() ? entry["label"].get<std::string>() : "?";
    account.address = json_util::string_or(entry, "address");
    account.password = json_util::string_or(entry, "password");
    account.host = json_util::string_or(entry, "imap_host");
    account.port = static_cast<int>(json_util::int_or(entry, "imap_port", 993));
    if (!entry.contains("folders") || !entry["folders"].is_array()) {
        account.folders = {"INBOX"};
    } else {
        for (const json& folder : entry["folders"])
            if (folder.is_string()) account.folders.push_back(folder.get<std::string>());
    }
    return account;
}

std::string reason(const std::exception& error) {
    return utf8::prefix(error.what(), kReasonLength);
}

class AccountScan {
public:
    AccountScan(const Account& account, const imap::SearchDate& since, const Progress& progress,
                std::chrono::milliseconds timeout)
        : m_account(account), m_since(since), m_progress(progress), m_timeout(timeout) {}

    void run(int budget, std::unordered_set<std::string>& seen_uids, FetchResult& result);

private:
    void say(const std::string& line) const {
        if (m_progress) m_progress(line);
    }
    std::unique_ptr<imap::ImapSession> connect() const;
    // Records of one folder; nullopt when the account has to stop (error line already added).
    std::optional<std::vector<json>> fetch_folder_with_retry(const std::string& folder, size_t limit,
                                                             FetchResult& result);
    std::vector<json> fetch_folder(const std::string& folder, size_t limit);
    std::vector<std::vector<uint32_t>> batches(const std::vector<uint32_t>& uids);
    std::map<uint32_t, std::string> fetch_raw(const std::vector<uint32_t>& uids);
    std::optional<std::string> fetch_one(uint32_t uid);
    void finish() noexcept;

    const Account& m_account;
    imap::SearchDate m_since;
    const Progress& m_progress;
    std::chrono::milliseconds m_timeout;
    std::unique_ptr<imap::ImapSession> m_session;
};

std::unique_ptr<imap::ImapSession> AccountScan::connect() const {
    auto session = std::make_unique<imap::ImapSession>(m_account.host, m_account.port, m_timeout);
    session->login(m_account.address, m_account.password);
    return session;
}

void AccountScan::run(int budget, std::unordered_set<std::string>& seen_uids, FetchResult& result) {
    say("Connecting to " + m_account.label + "...");
    try {
        m_session = connect();
        for (const std::string& folder : m_account.folders) {
            if (budget <= 0) break;
            say("Scanning " + m_account.label + " / " + folder + "\u2026");
            auto records = fetch_folder_with_retry(folder, static_cast<size_t>(budget), result);
            if (!records) break;
            for (json& record : *records)
                if (seen_uids.insert(record["uid"].get<std::string>()).second)
                    result.emails.push_back(std::move(record));
            budget -= static_cast<int>(records->size());
        }
    } catch (const imap::ImapError& error) {
        bool server_said_no = !error.is_connection_failure();
        result.errors.push_back(m_account.label +
                                (server_said_no ? ": IMAP auth error \u2014 " : ": connection error \u2014 ") +
                                reason(error));
    } catch (const std::exception& error) {
        result.errors.push_back(m_account.label + ": connection error \u2014 " + reason(error));
    }
    finish();
}

std::optional<std::vector<json>> AccountScan::fetch_folder_with_retry(const std::string& folder, size_t limit,
                                                                      FetchResult& result) {
    for (int attempt = 1;; ++attempt) {
        try {
            return fetch_folder(folder, limit);
        } catch (const imap::ImapError& error) {
            if (error.kind() != imap::ErrorKind::dropped) {
                if (error.is_connection_failure()) throw;  // a stalled or failing link ends the account
                return std::vector<json>{};
            }
        } catch (const std::exception&) {
            return std::vector<json>{};
        }
        m_session.reset();
        if (attempt >= 2) {
            result.errors.push_back(m_account.label +
                                    ": connection kept dropping \u2014 check ZOHO IMAP settings or try again.");
            return std::nullopt;
        }
        say("Connection dropped by " + m_account.label + " \u2014 reconnecting\u2026");
        try {
            m_session = connect();
        } catch (const std::exception& error) {
            result.errors.push_back(m_account.label + ": reconnect failed \u2014 " + reason(error));
            return std::nullopt;
        }
    }
}

// Records of one batch, in order; none for a message that brought nothing or cannot be read.
std::vector<std::optional<json>> build_records(std::vector<std::optional<std::string>> messages,
                                               email_record::Origin origin) {
    std::vector<std::optional<json>> records;
    records.reserve(messages.size());
    for (auto& message : messages) {
        std::optional<json> record;
        try {
            if (message) record = email_record::build(*message, origin);
        } catch (const std::exception&) {
            // One unreadable message is skipped; the rest of the folder still counts.
        }
        records.push_back(std::move(record));
    }
    return records;
}

// Two halves on two threads: parsing, not the server, is what the fetch waits for on a fast link.
std::vector<std::optional<json>> build_records_in_parallel(std::vector<std::optional<std::string>> messages,
                                                           const email_record::Origin& origin) {
    size_t half = messages.size() / 2;
    std::vector<std::optional<std::string>> second(std::make_move_iterator(messages.begin() + half),
                                                   std::make_move_iterator(messages.end()));
    messages.resize(half);
    auto later = std::async(std::launch::async, build_records, std::move(second), origin);
    auto records = build_records(std::move(messages), origin);
    for (auto& record : later.get()) records.push_back(std::move(record));
    return records;
}

std::vector<json> AccountScan::fetch_folder(const std::string& folder, size_t limit) {
    std::vector<json> records;
    if (!m_session->select(folder)) {
        say("\u26a0 " + m_account.label + ": folder '" + folder +
            "' not found \u2014 check the folder name in Settings");
        return records;
    }
    std::vector<uint32_t> uids = m_session->uid_search_since(m_since);
    if (uids.size() > limit) uids.erase(uids.begin(), uids.end() - static_cast<std::ptrdiff_t>(limit));
    email_record::Origin origin{m_account.label, m_account.address, folder};
    size_t n = 0;
    // Parsing one batch overlaps the server's sending of the next.
    std::future<std::vector<std::optional<json>>> parsing;
    auto collect = [&] {
        for (auto& record : parsing.get()) {
            say("Fetching " + m_account.label + " / " + folder + " (" + std::to_string(++n) + "/" +
                std::to_string(uids.size()) + ")");
            if (record) records.push_back(std::move(*record));
        }
    };
    for (const std::vector<uint32_t>& batch : batches(uids)) {
        std::map<uint32_t, std::string> raw = fetch_raw(batch);
        std::vector<std::optional<std::string>> messages;
        for (uint32_t uid : batch) {
            auto found = raw.find(uid);
            messages.push_back(found != raw.end() ? std::optional<std::string>(std::move(found->second))
                                                  : fetch_one(uid));
        }
        if (parsing.valid()) collect();
        parsing = std::async(std::launch::async, build_records_in_parallel, std::move(messages), origin);
    }
    if (parsing.valid()) collect();
    return records;
}

// Runs of at most kFetchBatch messages and about kBatchBytes, in order.
std::vector<std::vector<uint32_t>> AccountScan::batches(const std::vector<uint32_t>& uids) {
    std::map<uint32_t, size_t> sizes;
    try {
        sizes = m_session->uid_fetch_sizes(uids);
    } catch (const imap::ImapError& error) {
        if (error.is_connection_failure()) throw;
    }
    std::vector<std::vector<uint32_t>> runs;
    size_t bytes = 0;
    for (uint32_t uid : uids) {
        size_t size = std::min(sizes.count(uid) ? sizes[uid] : 0, kMaxMessageBytes);
        if (runs.empty() || runs.back().size() == kFetchBatch || (bytes + size > kBatchBytes && !runs.back().empty())) {
            runs.emplace_back();
            bytes = 0;
        }
        runs.back().push_back(uid);
        bytes += size;
    }
    return runs;
}

std::map<uint32_t, std::string> AccountScan::fetch_raw(const std::vector<uint32_t>& uids) {
    try {
        return m_session->uid_fetch(uids, imap::FetchItem::body_peek, kMaxMessageBytes);
    } catch (const imap::ImapError& error) {
        if (error.is_connection_failure()) throw;
        return {};
    }
}

// The one-by-one fallback for a message the batch brought nothing for: BODY.PEEK[], then RFC822.
std::optional<std::string> AccountScan::fetch_one(uint32_t uid) {
    for (imap::FetchItem item : {imap::FetchItem::body_peek, imap::FetchItem::rfc822}) {
        try {
            auto raw = m_session->uid_fetch({uid}, item, kMaxMessageBytes);
            if (auto found = raw.find(uid); found != raw.end()) return std::move(found->second);
        } catch (const imap::ImapError& error) {
            if (error.is_connection_failure()) throw;
        }
    }
    return std::nullopt;
}

void AccountScan::finish() noexcept {
    if (!m_session) return;
    m_session->close_folder();
    m_session->logout();
    m_session.reset();
}

}  // namespace

imap::SearchDate window_start(int hours_back) {
    std::time_t moment = std::time(nullptr) - static_cast<std::time_t>(hours_back) * 3600;
    std::tm local{};
    localtime_r(&moment, &local);
    return {local.tm_mday, local.tm_mon + 1, local.tm_year + 1900};
}

FetchResult fetch_emails(const json& accounts, int hours_back, int max_per_account, const Progress& progress,
                         std::chrono::milliseconds timeout) {
    FetchResult result;
    std::unordered_set<std::string> seen_uids;
    imap::SearchDate since = window_start(hours_back);
    if (!accounts.is_array()) return result;
    for (const json& entry : accounts) {
        if (!entry.is_object()) continue;
        Account account = read_account(entry);
        if (account.password.empty() || account.address.empty()) {
            result.errors.push_back(account.label + ": no credentials configured");
            continue;
        }
        AccountScan(account, since, progress, timeout).run(max_per_account, seen_uids, result);
    }
    return result;
}

}  // namespace quillory::email_fetcher
