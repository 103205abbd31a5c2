#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "engine/mail/body_structure.h"
#include "engine/mail/fetch_answer.h"
#include "engine/mail/tls_stream.h"

struct mailimap;
struct mailimap_set;
struct mailimap_fetch_type;
struct mailimap_msg_att;

namespace quillory::imap {

enum class ErrorKind {
    timeout,      // connecting or an exchange outlasted the time-out
    unreachable,  // name not found, refused, no route
    untrusted,    // certificate did not verify: no credentials were sent
    tls,          // other TLS failure
    dropped,      // the server closed the connection or it broke
    refused,      // LOGIN answered NO/BAD; what() is the server's own text
    protocol,     // any other unexpected or negative answer
};

class ImapError : public std::runtime_error {
public:
    ImapError(ErrorKind kind, const std::string& message) : std::runtime_error(message), m_kind(kind) {}
    ErrorKind kind() const { return m_kind; }
    // Failures of the connection itself, as opposed to answers of the server.
    bool is_connection_failure() const { return m_kind != ErrorKind::refused && m_kind != ErrorKind::protocol; }

private:
    ErrorKind m_kind;
};

struct SearchDate {
    int day = 1;
    int month = 1;  // 1..12
    int year = 1970;
};

enum class FetchItem { body_peek, rfc822 };

// One UID FETCH of a pipelined run: the named sections of these messages ("HEADER", "1.2",
// "1.2.MIME"), or with none named, each whole message's beginning.
struct StreamedFetch {
    std::vector<uint32_t> uids;
    std::vector<std::string> sections;
};

// One IMAP conversation over verified TLS. Every call either succeeds or throws ImapError; once the
// connection failed the session is spent and a new one must be opened (libetpan keeps parser state
// per session, so a reconnect never reuses the old object).
class ImapSession {
public:
    static constexpr std::chrono::milliseconds kDefaultTimeout{30000};

    // Connects, verifies the certificate and reads the greeting.
    ImapSession(const std::string& host, int port, std::chrono::milliseconds timeout = kDefaultTimeout);
    ~ImapSession();
    ImapSession(const ImapSession&) = delete;
    ImapSession& operator=(const ImapSession&) = delete;

    void login(const std::string& user, const std::string& password);
    // Every folder name of LIST "" "*", as the server writes it (modified UTF-7 is not decoded).
    std::vector<std::string> list_folders();
    // The LIST reply lines as the server wrote them, each without its "* LIST " prefix; an item
    // whose name came as a counted literal is left out (its line is not a plain line).
    std::vector<std::string> list_reply_lines();
    // Read-write select; false when the server answers NO/BAD (no such folder).
    bool select(const std::string& folder);
    // UIDs of the messages received on or after that day, ascending (arrival order).
    std::vector<uint32_t> uid_search_since(const SearchDate& date);
    // Raw messages by UID; a message the server sends nothing for is absent. One command. With
    // `max_bytes`, BODY.PEEK[] brings at most that many bytes of each message (its beginning).
    std::map<uint32_t, std::string> uid_fetch(const std::vector<uint32_t>& uids, FetchItem item, size_t max_bytes = 0);
    // BODY.PEEK[]<0.max_bytes> of messages by UID, one command; each is handed to `take` as soon as it
    // has arrived, so work on the first overlaps the transfer of the rest. A message the server
    // sends nothing for is not handed out.
    void uid_fetch_each(const std::vector<uint32_t>& uids, size_t max_bytes,
                        const std::function<void(uint32_t uid, std::string&& body)>& take);
    // Sends every fetch at once and reads their answers as they come, so the server works on the next
    // while the one before is read here. Each message goes to `take` as soon as it has arrived: its
    // `bytes` when it was fetched whole (cut at `max_bytes`), its `sections` otherwise (adding up to at
    // most `max_bytes`). Returns, per fetch, the server's text when it refused that one (the others
    // are still read); an answer that cannot be read ends the connection: ImapError dropped.
    std::vector<std::optional<std::string>> uid_fetch_pipelined(
        const std::vector<StreamedFetch>& fetches, size_t max_bytes,
        const std::function<void(FetchAnswerReader::Message&& message)>& take);
    // RFC822.SIZE and BODYSTRUCTURE of messages by UID, one command; a message without a size is
    // absent, one whose structure is missing or cannot be read has none. An answer that cannot be
    // read at all ends the connection: ImapError dropped.
    std::map<uint32_t, MessageShape> uid_fetch_structures(const std::vector<uint32_t>& uids);
    // The named sections ("HEADER", "1.2", "1.2.MIME") of messages by UID, one command (BODY.PEEK of each).
    std::map<uint32_t, std::map<std::string, std::string>> uid_fetch_sections(const std::vector<uint32_t>& uids,
                                                                              const std::vector<std::string>& sections);
    // RFC822.SIZE of messages by UID.
    std::map<uint32_t, size_t> uid_fetch_sizes(const std::vector<uint32_t>& uids);
    // Whether each message carries \\Seen, by UID.
    std::map<uint32_t, bool> uid_fetch_seen(const std::vector<uint32_t>& uids);

    // Best effort: both swallow failures and do nothing on a connection already broken.
    void close_folder() noexcept;
    void logout() noexcept;

    bool broken() const;

private:
    [[noreturn]] void raise(int code, const char* command);
    void check(int code, const char* command);
    // As check, but an answer libetpan could not read ends the connection (ErrorKind::dropped).
    void check_readable(int code, const char* command);
    enum class Reading { checked, readable_or_dropped };
    // One UID FETCH; each answer that names its UID goes to `visit`, in the server's order.
    void fetch_each(mailimap_set* set, mailimap_fetch_type* type, Reading reading,
                    const std::function<void(uint32_t uid, mailimap_msg_att* message)>& visit);
    void skip_news(std::string_view rest);
    void uid_fetch_streamed(const std::vector<uint32_t>& uids, size_t max_bytes,
                            const std::function<void(uint32_t uid, std::string&& body)>& take);
    void fetch_in_turn(const std::vector<StreamedFetch>& fetches, size_t max_bytes,
                       const std::function<void(FetchAnswerReader::Message&& message)>& take,
                       std::vector<std::optional<std::string>>& refusals);

    mailimap* m_imap = nullptr;
    std::unique_ptr<tls::TlsConnection> m_connection;  // outlives the libetpan stream that reads it
    bool m_selected = false;
    unsigned m_own_tags = 0;  // tags of the commands sent past libetpan ("Q1", "Q2" ...)
};

}  // namespace quillory::imap
