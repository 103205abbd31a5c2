#include "engine/mail/email_fetcher.h"

#include <ctime>
#include <future>
#include <memory>
#include <optional>
#include <set>
#include <unordered_set>

#include "engine/mail/email_record.h"
#include "engine/mail/record_worker.h"
#include "engine/mail/text_parts.h"
#include "engine/text/utf8.h"

// glibc's allocator settings; other C libraries (macOS) have neither the header nor the settings.
#ifdef __GLIBC__
#include <malloc.h>

// Present when the executable allocates through jemalloc (cmake/Dependencies.cmake), which keeps
// freed memory for a while by itself and ignores glibc's settings.
extern "C" int mallctl(const char* name, void* old_value, size_t* old_length, void* new_value, size_t new_length)
    __attribute__((weak));
#endif

namespace quillory::email_fetcher {
namespace {

// Messages per UID FETCH. Between two batches the server waits for the next command, so fewer,
// larger batches keep it sending: 250 took a tenth off a 1,000-message fetch against 100. Memory
// stays bounded however large the messages: the parse worker holds at most
// RecordWorker::kMaxQueuedBytes of them, and the reader waits while it is full.
constexpr size_t kFetchBatch = 250;
// When the sizes are known (text parts read), a batch also stops at about this many bytes.
constexpr size_t kBatchBytes = 16 * 1024 * 1024;
// Messages whose structures are asked for at once: a few hundred bytes each.
constexpr size_t kStructureBatch = 500;
// Messages handed to the parse worker at once, while the rest of their batch is still arriving:
// enough that waking it costs little beside the parsing (64 parse in about 6 ms), and no more bytes
// than kChunkBytes (then fewer), so that the worker's bound holds what is in hand as well.
constexpr size_t kParseChunk = 64;
constexpr size_t kChunkBytes = 4 * 1024 * 1024;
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
                std::chrono::milliseconds timeout, Parts parts, RecordWorker& worker)
        : m_account(account),
          m_since(since),
          m_progress(progress),
          m_timeout(timeout),
          m_text_only(parts == Parts::text_only),
          m_worker(worker) {}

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
    void read_shapes(const std::vector<uint32_t>& uids);
    // A batch of messages on its way through the parse worker: its UIDs in order, those rebuilt
    // from their text parts, and the chunks handed over with their UIDs.
    struct Batch {
        std::vector<uint32_t> uids;
        std::set<uint32_t> rebuilt;
        std::vector<std::pair<std::vector<uint32_t>, std::future<Records>>> chunks;
    };
    Batch fetch_batch(const std::vector<uint32_t>& uids, const email_record::Origin& origin);
    std::vector<imap::StreamedFetch> text_parts_then_whole(const std::vector<uint32_t>& uids) const;
    std::optional<std::string> rebuild(imap::FetchAnswerReader::Message& message);
    std::optional<std::string> fetch_one(uint32_t uid);
    std::optional<json> whole_record(uint32_t uid, const email_record::Origin& origin);
    void finish() noexcept;

    const Account& m_account;
    imap::SearchDate m_since;
    const Progress& m_progress;
    std::chrono::milliseconds m_timeout;
    bool m_text_only;  // cleared when the server will not describe or hand out parts
    RecordWorker& m_worker;
    std::unique_ptr<imap::ImapSession> m_session;
    std::map<uint32_t, size_t> m_sizes;
    // The multiparts of the folder whose text parts can be read alone, and which sections those are.
    struct TextPlan {
        imap::BodyPart structure;
        std::vector<std::string> sections;
    };
    std::map<uint32_t, TextPlan> m_text_plans;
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
    // A batch's records are read once the next batch has arrived: their parsing overlapped its
    // transfer, as the parsing of each batch's first messages overlaps the transfer of its last.
    std::optional<Batch> parsing;
    auto collect = [&] {
        std::map<uint32_t, std::optional<json>> found;
        for (auto& [members, records_of] : parsing->chunks) {
            Records batch = records_of.get();
            for (size_t i = 0; i < batch.size(); ++i) found[members[i]] = std::move(batch[i]);
        }
        for (uint32_t uid : parsing->uids) {
            std::optional<json>& record = found[uid];
            // A rebuilt message without a body is read again whole: only then can text outside its
            // parts (a multipart the parser cannot split) become the body.
            if (parsing->rebuilt.count(uid) && (!record || (*record)["body"].get<std::string>().empty()))
                record = whole_record(uid, origin);
            say("Fetching " + m_account.label + " / " + folder + " (" + std::to_string(++n) + "/" +
                std::to_string(uids.size()) + ")");
            if (record) records.push_back(std::move(*record));
        }
        parsing.reset();
    };
    for (const std::vector<uint32_t>& uids_of_batch : batches(uids)) {
        Batch batch = fetch_batch(uids_of_batch, origin);
        if (parsing) collect();
        parsing = std::move(batch);
    }
    if (parsing) collect();
    return records;
}

// One batch handed to the parse worker as it arrives, in chunks: each multipart whose text parts
// can be read alone rebuilt from its header block and those sections (its UID in `rebuilt`), the
// other messages whole, in one pipelined run of commands; then whole, what that brought nothing for.
AccountScan::Batch AccountScan::fetch_batch(const std::vector<uint32_t>& uids, const email_record::Origin& origin) {
    Batch batch{uids, {}, {}};
    std::set<uint32_t> wanted(uids.begin(), uids.end());
    std::vector<uint32_t> members;
    std::vector<std::optional<std::string>> messages;
    size_t chunk_bytes = 0;
    auto hand_over = [&] {
        if (members.empty()) return;
        batch.chunks.emplace_back(std::move(members), m_worker.build(std::move(messages), origin));
        members.clear();
        messages.clear();
        chunk_bytes = 0;
    };
    auto add = [&](uint32_t uid, std::optional<std::string> message) {
        if (!wanted.erase(uid)) return;  // not asked for, or already here
        chunk_bytes += message ? message->size() : 0;
        members.push_back(uid);
        messages.push_back(std::move(message));
        if (members.size() == kParseChunk || chunk_bytes >= kChunkBytes) hand_over();
    };
    std::vector<imap::StreamedFetch> fetches = text_parts_then_whole(uids);
    const bool reads_parts = fetches.size() > 1 || (fetches.size() == 1 && !fetches.front().sections.empty());
    try {
        m_session->uid_fetch_pipelined(fetches, kMaxMessageBytes, [&](imap::FetchAnswerReader::Message&& message) {
            if (!message.bytes.empty()) return add(message.uid, std::move(message.bytes));
            if (auto rebuilt = rebuild(message)) {
                batch.rebuilt.insert(message.uid);
                add(message.uid, std::move(*rebuilt));
            }
        });
    } catch (const imap::ImapError& error) {
        if (error.is_connection_failure()) {
            // An answer to parts that could not be read: whole messages from now on, after the
            // reconnect.
            if (reads_parts) m_text_only = false;
            throw;
        }
    }
    hand_over();
    std::vector<uint32_t> missing(wanted.begin(), wanted.end());
    if (reads_parts && !missing.empty()) {
        try {
            m_session->uid_fetch_each(missing, kMaxMessageBytes,
                                      [&](uint32_t uid, std::string&& message) { add(uid, std::move(message)); });
        } catch (const imap::ImapError& error) {
            if (error.is_connection_failure()) throw;
        }
        hand_over();
    }
    for (uint32_t uid : std::vector<uint32_t>(wanted.begin(), wanted.end())) add(uid, fetch_one(uid));
    hand_over();
    return batch;
}

// The fetches of a batch: the sections of each shape of multipart whose text parts can be read
// alone, then every other message whole.
std::vector<imap::StreamedFetch> AccountScan::text_parts_then_whole(const std::vector<uint32_t>& uids) const {
    std::map<std::vector<std::string>, std::vector<uint32_t>> shapes;
    std::vector<uint32_t> whole;
    for (uint32_t uid : uids) {
        auto plan = m_text_only ? m_text_plans.find(uid) : m_text_plans.end();
        if (plan == m_text_plans.end()) {
            whole.push_back(uid);
            continue;
        }
        std::vector<std::string> sections{"HEADER"};
        sections.insert(sections.end(), plan->second.sections.begin(), plan->second.sections.end());
        shapes[sections].push_back(uid);
    }
    std::vector<imap::StreamedFetch> fetches;
    for (auto& [sections, members] : shapes) fetches.push_back({std::move(members), sections});
    if (!whole.empty()) fetches.push_back({std::move(whole), {}});
    return fetches;
}

// A multipart put back together from its header block and the sections its records read; none
// when the answer lacks one or says otherwise than its structure (it is then read whole).
std::optional<std::string> AccountScan::rebuild(imap::FetchAnswerReader::Message& message) {
    auto plan = m_text_plans.extract(message.uid);
    auto header = message.sections.extract("HEADER");
    if (plan.empty() || header.empty()) return std::nullopt;
    imap::MessageOutline outline{std::move(header.mapped()), std::move(plan.mapped().structure)};
    return text_parts::reassemble(outline, message.sections);
}

// Runs of at most kFetchBatch messages and, where the sizes are known, about kBatchBytes, in order.
std::vector<std::vector<uint32_t>> AccountScan::batches(const std::vector<uint32_t>& uids) {
    read_shapes(uids);
    std::vector<std::vector<uint32_t>> runs;
    size_t bytes = 0;
    for (uint32_t uid : uids) {
        auto known = m_sizes.find(uid);
        size_t size = std::min(known != m_sizes.end() ? known->second : 0, kMaxMessageBytes);
        if (runs.empty() || runs.back().size() == kFetchBatch || (bytes + size > kBatchBytes && !runs.back().empty())) {
            runs.emplace_back();
            bytes = 0;
        }
        runs.back().push_back(uid);
        bytes += size;
    }
    return runs;
}

// When only text parts are read: the size of every message and which of them are multiparts whose
// parts can be read alone (their structures come with their sizes, so a single-part message costs
// the server nothing more than its size before it is read whole). Whole messages need nothing
// asked beforehand; on a large folder asking the server for every size first cost a tenth of the
// fetch.
void AccountScan::read_shapes(const std::vector<uint32_t>& uids) {
    m_sizes.clear();
    m_text_plans.clear();
    if (m_text_only) {
        try {
            for (size_t at = 0; at < uids.size(); at += kStructureBatch) {
                std::vector<uint32_t> some(
                    uids.begin() + static_cast<std::ptrdiff_t>(at),
                    uids.begin() + static_cast<std::ptrdiff_t>(std::min(uids.size(), at + kStructureBatch)));
                for (auto& [uid, shape] : m_session->uid_fetch_structures(some)) {
                    m_sizes[uid] = shape.size;
                    // A message past the size cap is read as its beginning, which the parts would not give.
                    if (!shape.structure || shape.size > kMaxMessageBytes) continue;
                    if (auto sections = text_parts::sections_to_fetch(*shape.structure))
                        m_text_plans.emplace(uid, TextPlan{std::move(*shape.structure), std::move(*sections)});
                }
            }
            return;
        } catch (const imap::ImapError& error) {
            // No structures from this server, or none it can be understood in: whole messages from
            // now on (after a reconnect, when the connection went).
            m_text_only = false;
            m_sizes.clear();
            m_text_plans.clear();
            if (error.is_connection_failure()) throw;
        }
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

std::optional<json> AccountScan::whole_record(uint32_t uid, const email_record::Origin& origin) {
    std::vector<std::optional<std::string>> message{fetch_one(uid)};
    return std::move(build_records(message, origin).front());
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

namespace {

// A fetch passes every message through buffers of much the same sizes. Left to itself, glibc maps
// and unmaps the large ones and trims the heap between batches, and each fresh page costs a fault;
// while a fetch runs, freed memory is kept for the next batch and handed back once at the end.
class KeepFreedMemory {
public:
    KeepFreedMemory() {
#ifdef __GLIBC__
        if (mallctl) return;
        mallopt(M_MMAP_THRESHOLD, kHeld);
        mallopt(M_TRIM_THRESHOLD, kHeld);
#endif
    }
    ~KeepFreedMemory() {
#ifdef __GLIBC__
        if (mallctl) return;
        mallopt(M_TRIM_THRESHOLD, kDefaultThreshold);
        mallopt(M_MMAP_THRESHOLD, kDefaultThreshold);
        malloc_trim(0);
#endif
    }
    KeepFreedMemory(const KeepFreedMemory&) = delete;
    KeepFreedMemory& operator=(const KeepFreedMemory&) = delete;

private:
    static constexpr int kHeld = 32 * 1024 * 1024;  // what the parse worker holds, a chunk, and then some
    static constexpr int kDefaultThreshold = 128 * 1024;
};

}  // namespace

FetchResult fetch_emails(const json& accounts, int hours_back, int max_per_account, const Progress& progress,
                         std::chrono::milliseconds timeout, Parts parts) {
    FetchResult result;
    std::unordered_set<std::string> seen_uids;
    imap::SearchDate since = window_start(hours_back);
    if (!accounts.is_array()) return result;
    KeepFreedMemory keep_freed_memory;
    RecordWorker worker;
    for (const json& entry : accounts) {
        if (!entry.is_object()) continue;
        Account account = read_account(entry);
        if (account.password.empty() || account.address.empty()) {
            result.errors.push_back(account.label + ": no credentials configured");
            continue;
        }
        AccountScan(account, since, progress, timeout, parts, worker).run(max_per_account, seen_uids, result);
    }
    return result;
}

}  // namespace quillory::email_fetcher
