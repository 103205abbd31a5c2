/*
 * Runs one IMAP conversation over a TLS connection. libetpan issues commands and parses answers
 * through a driver that forwards to the connection, while size-limited body fetches are written
 * and read directly on it. Both ways share one byte stream, so the direct way is taken only while
 * libetpan's read buffer is empty, and a streamed answer that turns out malformed closes the
 * connection. Result codes go through check or check_readable to raise, which turns them into
 * ImapError and reports a failed connection ahead of anything libetpan says. Searches and fetches
 * work on the folder chosen by the last successful select.
 */
#include "engine/mail/imap_session.h"

#include "engine/mail/fetch_answer.h"

#include <strings.h>

#include <libetpan/libetpan.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace quillory::imap {
namespace {

// The pointer is the one the constructor passes to mailstream_low_new. It is borrowed, so
// m_connection must outlive every call libetpan makes through the driver.
tls::TlsConnection* connection_of(mailstream_low* low) {
    return static_cast<tls::TlsConnection*>(low->data);
}

ssize_t low_read(mailstream_low* low, void* buffer, size_t count) {
    return connection_of(low)->read(buffer, count);
}
ssize_t low_write(mailstream_low* low, const void* buffer, size_t count) {
    return connection_of(low)->write(buffer, count);
}
int low_close(mailstream_low* low) {
    connection_of(low)->close();
    return 0;
}
int low_get_fd(mailstream_low* low) {
    return connection_of(low)->fd();
}
// The session owns the connection, so that its failure stays readable after libetpan let go.
void low_free(mailstream_low* low) {
    free(low);
}
void low_cancel(mailstream_low*) {}
struct mailstream_cancel* low_get_cancel(mailstream_low*) {
    return nullptr;
}
carray* low_certificate_chain(mailstream_low*) {
    return nullptr;
}
// Fills all three idle slots of the driver: setting up, tearing down and interrupting IDLE each
// report -1, so this stream offers no IDLE.
int low_idle_noop(mailstream_low*) {
    return -1;
}

// libetpan reads and writes through this driver, so it only ever sees the verified TLS stream.
mailstream_low_driver tls_driver = {low_read,      low_write,     low_close,      low_get_fd,
                                    low_free,      low_cancel,    low_get_cancel, low_certificate_chain,
                                    low_idle_noop, low_idle_noop, low_idle_noop};

ErrorKind kind_of(tls::Failure failure) {
    switch (failure) {
        case tls::Failure::timeout:
            return ErrorKind::timeout;
        case tls::Failure::unreachable:
            return ErrorKind::unreachable;
        case tls::Failure::untrusted:
            return ErrorKind::untrusted;
        case tls::Failure::tls:
            return ErrorKind::tls;
        // Everything without a kind of its own counts as dropped, Failure::none included, so a
        // read or write that returns 0 with no failure recorded still gets a kind.
        default:
            return ErrorKind::dropped;
    }
}

// The signal setting belongs to the whole process, so one call serves all sessions, even when
// several are constructed at once. With it, writing to a closed socket returns an error instead of
// ending the process.
void ignore_sigpipe_once() {
    static std::once_flag once;
    // libetpan writes LOGOUT on sockets the server may already have closed.
    std::call_once(once, [] { std::signal(SIGPIPE, SIG_IGN); });
}

// Frees the parsed answer on every way out of fetch_each, including an exception from check or
// from the visitor.
struct FetchList {
    clist* items = nullptr;
    ~FetchList() {
        if (items) mailimap_fetch_list_free(items);
    }
};

// Owns the UID set and the attribute list, with whatever attributes are added to the list later.
// It must not be copied, since both copies would free the same pointers. UID is asked for from the
// start because fetch_each passes over answers that carry none.
struct FetchRequest {
    mailimap_set* set = mailimap_set_new_empty();
    mailimap_fetch_type* type = mailimap_fetch_type_new_fetch_att_list_empty();
    FetchRequest(const std::vector<uint32_t>& uids) {
        for (uint32_t uid : uids) mailimap_set_add_single(set, uid);
        mailimap_fetch_type_new_fetch_att_list_add(type, mailimap_fetch_att_new_uid());
    }
    ~FetchRequest() {
        mailimap_set_free(set);
        mailimap_fetch_type_free(type);
    }
};

// Walks the static items of one FETCH answer.
template <typename Visit>
void for_each_static(mailimap_msg_att* message, Visit visit) {
    for (clistiter* it = clist_begin(message->att_list); it; it = clist_next(it)) {
        auto* item = static_cast<mailimap_msg_att_item*>(clist_content(it));
        visit(item);
    }
}

// Returns 0 when the item holds no UID. IMAP never assigns 0 as a UID, so fetch_each can take it
// as a sign to skip, for instance for a flag change the server reports unasked.
uint32_t uid_of(mailimap_msg_att* message) {
    uint32_t uid = 0;
    for_each_static(message, [&](mailimap_msg_att_item* item) {
        if (item->att_type == MAILIMAP_MSG_ATT_ITEM_STATIC &&
            item->att_data.att_static->att_type == MAILIMAP_MSG_ATT_UID)
            uid = item->att_data.att_static->att_data.att_uid;
    });
    return uid;
}

// The first item carrying a non-empty message literal.
std::string literal_of(mailimap_msg_att* message) {
    std::string body;
    for_each_static(message, [&](mailimap_msg_att_item* item) {
        if (!body.empty() || item->att_type != MAILIMAP_MSG_ATT_ITEM_STATIC) return;
        const mailimap_msg_att_static* att = item->att_data.att_static;
        // Both forms are copied by their stated length, so NUL bytes inside a message survive. An
        // item of length 0 leaves body empty and the search goes on to the next one.
        if (att->att_type == MAILIMAP_MSG_ATT_BODY_SECTION && att->att_data.att_body_section &&
            att->att_data.att_body_section->sec_body_part)
            body.assign(att->att_data.att_body_section->sec_body_part, att->att_data.att_body_section->sec_length);
        else if (att->att_type == MAILIMAP_MSG_ATT_RFC822 && att->att_data.att_rfc822.att_content)
            body.assign(att->att_data.att_rfc822.att_content, att->att_data.att_rfc822.att_length);
    });
    return body;
}

// A message counts as unseen when its answer holds no flags at all. libetpan keeps \Recent apart
// from the other flags, so \Seen is looked for only among entries of the OTHER kind.
bool seen_of(mailimap_msg_att* message) {
    bool seen = false;
    for_each_static(message, [&](mailimap_msg_att_item* item) {
        if (item->att_type != MAILIMAP_MSG_ATT_ITEM_DYNAMIC || !item->att_data.att_dyn->att_list) return;
        for (clistiter* f = clist_begin(item->att_data.att_dyn->att_list); f; f = clist_next(f)) {
            auto* flag = static_cast<mailimap_flag_fetch*>(clist_content(f));
            if (flag->fl_type == MAILIMAP_FLAG_FETCH_OTHER && flag->fl_flag &&
                flag->fl_flag->fl_type == MAILIMAP_FLAG_SEEN)
                seen = true;
        }
    });
    return seen;
}

// The text of the last tagged NO or BAD line, response code included, as the server wrote it.
std::string last_refusal(const std::string& input) {
    std::string text;
    size_t start = 0;
    while (start < input.size()) {
        size_t end = input.find('\n', start);
        // A last line that has no newline yet is still examined.
        if (end == std::string::npos) end = input.size();
        std::string line = input.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // For "3 NO [ALERT] Try later" the space is at 1, rest is "NO [ALERT] Try later", and text
        // becomes "[ALERT] Try later". A later refusal replaces an earlier one.
        size_t space = line.find(' ');
        if (line.empty() || line[0] == '*' || line[0] == '+' || space == std::string::npos) continue;
        std::string rest = line.substr(space + 1);
        for (const char* status : {"NO ", "BAD "})
            if (rest.rfind(status, 0) == 0) text = rest.substr(std::strlen(status));
    }
    return text;
}

}  // namespace

ImapSession::ImapSession(const std::string& host, int port, std::chrono::milliseconds timeout) {
    ignore_sigpipe_once();
    std::unique_ptr<tls::TlsConnection> connection;
    try {
        connection = tls::TlsConnection::open(host, port, timeout);
    } catch (const tls::TlsError& error) {
        throw ImapError(kind_of(error.failure()), error.what());
    }
    mailstream_low* low = mailstream_low_new(connection.get(), &tls_driver);
    if (!low) throw ImapError(ErrorKind::protocol, "out of memory");
    // Moving the unique_ptr leaves the address the driver holds unchanged. The member must be set
    // before the greeting is read, because raise and broken look at m_connection.
    m_connection = std::move(connection);
    mailstream* stream = mailstream_new(low, 65536);
    if (!stream) {
        // No stream has taken low over yet, so it is freed here; low_free releases only the
        // libetpan struct and leaves the connection to m_connection.
        mailstream_low_free(low);
        throw ImapError(ErrorKind::protocol, "out of memory");
    }
    m_imap = mailimap_new(0, nullptr);
    int rc = mailimap_connect(m_imap, stream);
    // A good greeting gives one of these two codes rather than MAILIMAP_NO_ERROR, so check would
    // reject it.
    if (rc != MAILIMAP_NO_ERROR_AUTHENTICATED && rc != MAILIMAP_NO_ERROR_NON_AUTHENTICATED) {
        // The destructor does not run for a constructor that throws, so m_imap is freed here.
        // raise has to come first, since it reads the response text out of m_imap.
        try {
            raise(rc, "greeting");
        } catch (...) {
            mailimap_free(m_imap);
            m_imap = nullptr;
            throw;
        }
    }
}

// Members are destroyed only after this body, so the connection is still there while mailimap_free
// lets go of the stream through the driver.
ImapSession::~ImapSession() {
    if (m_imap) mailimap_free(m_imap);
    m_imap = nullptr;
}

bool ImapSession::broken() const {
    return m_connection->failure() != tls::Failure::none;
}

// Throws on every path, whatever the code, so it is called only once a command is known to have
// failed. The cause is picked in order: a failure recorded on the connection, a stream error from
// libetpan, a refused login, then everything else as a protocol error. The connection comes first
// because libetpan's code for a timeout or a TLS failure says less than the connection does.
void ImapSession::raise(int code, const char* command) {
    if (broken()) throw ImapError(kind_of(m_connection->failure()), m_connection->failure_text());
    if (code == MAILIMAP_ERROR_STREAM) throw ImapError(ErrorKind::dropped, "connection closed by the server");
    std::string text = m_imap && m_imap->imap_response ? m_imap->imap_response : "";
    if (code == MAILIMAP_ERROR_LOGIN) {
        // libetpan drops the response code ("[AUTHENTICATIONFAILED]", "[ALERT]"); callers need it all.
        std::string refusal = last_refusal(m_connection->recent_input());
        if (!refusal.empty()) text = refusal;
        throw ImapError(ErrorKind::refused, text.empty() ? "login refused" : text);
    }
    // With no text from the server, code 5 for SELECT reads "SELECT failed (libetpan error 5)".
    if (text.empty()) text = std::string(command) + " failed (libetpan error " + std::to_string(code) + ")";
    throw ImapError(ErrorKind::protocol, text);
}

void ImapSession::check(int code, const char* command) {
    if (code != MAILIMAP_NO_ERROR) raise(code, command);
}

// Reports an answer libetpan cannot parse as dropped rather than protocol, because the connection
// is given up with it. When the connection has already failed, check reports that failure instead.
void ImapSession::check_readable(int code, const char* command) {
    if (code == MAILIMAP_ERROR_PARSE && !broken()) {
        // The rest of the answer is still on the wire, so nothing after it would be read right.
        m_connection->close();
        throw ImapError(ErrorKind::dropped, std::string("unreadable answer to ") + command);
    }
    check(code, command);
}

void ImapSession::login(const std::string& user, const std::string& password) {
    check(mailimap_login(m_imap, user.c_str(), password.c_str()), "LOGIN");
}

// Gives the names as libetpan parsed them, in the server's order and with duplicates kept. Each is
// copied, since the parsed list is freed before returning.
std::vector<std::string> ImapSession::list_folders() {
    clist* result = nullptr;
    check(mailimap_list(m_imap, "", "*", &result), "LIST");
    std::vector<std::string> names;
    for (clistiter* it = clist_begin(result); it; it = clist_next(it)) {
        auto* entry = static_cast<mailimap_mailbox_list*>(clist_content(it));
        if (entry->mb_name) names.emplace_back(entry->mb_name);
    }
    mailimap_list_result_free(result);
    return names;
}

namespace {

// Collects the raw bytes the server sends while a command runs.
void collect_received(mailimap*, int log_type, const char* data, size_t size, void* context) {
    if (log_type == MAILSTREAM_LOG_TYPE_DATA_RECEIVED) static_cast<std::string*>(context)->append(data, size);
}

// Untagged LIST lines of a raw reply; a line announcing a literal ({n} at its end) and the n bytes
// after it are skipped.
std::vector<std::string> untagged_list_lines(const std::string& raw) {
    std::vector<std::string> lines;
    size_t pos = 0;
    while (pos < raw.size()) {
        auto end = raw.find("\r\n", pos);
        if (end == std::string::npos) end = raw.size();
        std::string line = raw.substr(pos, end - pos);
        // Without a final CRLF this steps past the end of raw, which ends the loop.
        pos = end + 2;
        if (!line.empty() && line.back() == '}') {
            auto open = line.rfind('{');
            if (open != std::string::npos) {
                // For a line ending in {12} the digits are "12", and pos, already past the CRLF,
                // moves 12 bytes on. At most nine digits are followed, which keeps std::stoul in
                // range. A count reaching past the end of raw makes the next search fail, and the
                // loop ends.
                auto digits = line.substr(open + 1, line.size() - open - 2);
                if (!digits.empty() && digits.find_first_not_of("0123456789") == std::string::npos &&
                    digits.size() < 10)
                    pos += std::stoul(digits);
                // The rest of the item follows the literal on the next line; drop it too.
                auto rest_end = raw.find("\r\n", pos);
                pos = rest_end == std::string::npos ? raw.size() : rest_end + 2;
                continue;
            }
        }
        // IMAP keywords may come in either case, so the prefix is compared without regard to it.
        // The tagged closing line and other untagged answers do not match and are left out.
        static const std::string kPrefix = "* LIST ";
        if (line.size() >= kPrefix.size() && strncasecmp(line.c_str(), kPrefix.c_str(), kPrefix.size()) == 0)
            lines.push_back(line.substr(kPrefix.size()));
    }
    return lines;
}

}  // namespace

// Sends the same LIST as list_folders but keeps the bytes the logger sees, so names stay quoted as
// the server wrote them. The lines come back without "* LIST ", the form imap_folders::folder_name
// reads.
std::vector<std::string> ImapSession::list_reply_lines() {
    std::string raw;
    mailimap_set_logger(m_imap, collect_received, &raw);
    clist* result = nullptr;
    int rc = mailimap_list(m_imap, "", "*", &result);
    // The logger holds a pointer to the local raw, so it is taken off before check can throw and
    // leave that pointer behind.
    mailimap_set_logger(m_imap, nullptr, nullptr);
    check(rc, "LIST");
    mailimap_list_result_free(result);
    return untagged_list_lines(raw);
}

bool ImapSession::select(const std::string& folder) {
    // A failed SELECT leaves no folder selected in IMAP, not even the previous one, so the flag is
    // cleared before the command and set again only on success.
    m_selected = false;
    int rc = mailimap_select(m_imap, folder.c_str());
    if (rc == MAILIMAP_NO_ERROR) {
        m_selected = true;
        return true;
    }
    // Only a lost connection throws; any other failure, such as a folder that does not exist, is
    // reported as false.
    if (broken() || rc == MAILIMAP_ERROR_STREAM) raise(rc, "SELECT");
    return false;
}

std::vector<uint32_t> ImapSession::uid_search_since(const SearchDate& date) {
    mailimap_search_key* key = mailimap_search_key_new_since(mailimap_date_new(date.day, date.month, date.year));
    clist* result = nullptr;
    int rc = mailimap_uid_search(m_imap, nullptr, key, &result);
    // The key owns the date made for it, so this releases both, and it is done before check, which
    // may throw.
    mailimap_search_key_free(key);
    check(rc, "SEARCH");
    std::vector<uint32_t> uids;
    for (clistiter* it = clist_begin(result); it; it = clist_next(it))
        uids.push_back(*static_cast<uint32_t*>(clist_content(it)));
    mailimap_search_result_free(result);
    return uids;
}

std::map<uint32_t, std::string> ImapSession::uid_fetch(const std::vector<uint32_t>& uids, FetchItem item,
                                                       size_t max_bytes) {
    std::map<uint32_t, std::string> bodies;
    if (uids.empty()) return bodies;
    // The streamed way needs a limit, because the reader bounds the literals it accepts by it. It
    // also needs libetpan's buffer to be empty: bytes already held there would never reach a
    // direct read.
    if (item == FetchItem::body_peek && max_bytes > 0 && m_imap->imap_stream->read_buffer_len == 0) {
        uid_fetch_streamed(uids, max_bytes,
                           [&](uint32_t uid, std::string&& body) { bodies.emplace(uid, std::move(body)); });
        return bodies;
    }
    FetchRequest request(uids);
    mailimap_fetch_att* attribute = nullptr;
    // RFC822 ignores max_bytes and, unlike the BODY.PEEK forms, makes the server mark the message
    // as seen. For body_peek a limit of 0 asks for the whole message.
    if (item == FetchItem::rfc822)
        attribute = mailimap_fetch_att_new_rfc822();
    else if (max_bytes > 0)
        attribute = mailimap_fetch_att_new_body_peek_section_partial(mailimap_section_new(nullptr), 0,
                                                                     static_cast<uint32_t>(max_bytes));
    else
        attribute = mailimap_fetch_att_new_body_peek_section(mailimap_section_new(nullptr));
    mailimap_fetch_type_new_fetch_att_list_add(request.type, attribute);
    fetch_each(request.set, request.type, Reading::checked, [&](uint32_t uid, mailimap_msg_att* message) {
        // The first non-empty body for a UID is kept. An answer without one adds no entry, so a
        // flag change reported for the same message cannot take the place of its body.
        if (bodies.count(uid)) return;
        std::string body = literal_of(message);
        if (!body.empty()) bodies.emplace(uid, std::move(body));
    });
    return bodies;
}

// When streaming, take gets each body as it arrives and must not run another command on this
// session, since the rest of the answer is still to be read. Otherwise all bodies are gathered
// first and handed over in ascending UID order.
void ImapSession::uid_fetch_each(const std::vector<uint32_t>& uids, size_t max_bytes,
                                 const std::function<void(uint32_t uid, std::string&& body)>& take) {
    if (uids.empty()) return;
    if (max_bytes > 0 && m_imap->imap_stream->read_buffer_len == 0) return uid_fetch_streamed(uids, max_bytes, take);
    for (auto& [uid, body] : uid_fetch(uids, FetchItem::body_peek, max_bytes)) take(uid, std::move(body));
}

// libetpan reads a whole answer before handing any of it out, and grows one buffer for all of it;
// for message bodies, the bulk of a fetch, the answer is read here instead, each message straight
// into its own string as it arrives. libetpan's buffer is empty between commands, so the
// conversation stays in step for it.
void ImapSession::uid_fetch_streamed(const std::vector<uint32_t>& uids, size_t max_bytes,
                                     const std::function<void(uint32_t uid, std::string&& body)>& take) {
    auto refusals = uid_fetch_pipelined({{uids, {}}}, max_bytes, [&](FetchAnswerReader::Message&& message) {
        take(message.uid, std::move(message.bytes));
    });
    // A refused command comes back as text rather than as an exception, so it is thrown here,
    // after the messages that did arrive have been passed on.
    if (refusals.front()) throw ImapError(ErrorKind::protocol, *refusals.front());
}

// Sends one UID FETCH per entry in a single run of bytes and reads the answers together, which
// saves a round trip for each further command. The result matches `fetches` by index: the server's
// text where a command was refused, nothing where it succeeded or had no UIDs. Messages reach take
// in order of arrival and do not say which fetch they answer, so a UID named in two fetches may
// come twice.
std::vector<std::optional<std::string>> ImapSession::uid_fetch_pipelined(
    const std::vector<StreamedFetch>& fetches, size_t max_bytes,
    const std::function<void(FetchAnswerReader::Message&& message)>& take) {
    std::vector<std::optional<std::string>> refusals(fetches.size());
    if (m_imap->imap_stream->read_buffer_len != 0) {
        fetch_in_turn(fetches, max_bytes, take, refusals);
        return refusals;
    }
    std::string commands;
    std::vector<std::string> tags(fetches.size());
    std::vector<std::string> sections;  // every section asked for
    for (size_t i = 0; i < fetches.size(); ++i) {
        if (fetches[i].uids.empty()) continue;
        std::string items = "UID";
        if (fetches[i].sections.empty()) items += " BODY.PEEK[]<0." + std::to_string(max_bytes) + ">";
        for (const std::string& name : fetches[i].sections) {
            // The name goes into the command text as it stands, so it is checked first. Nothing
            // has been sent yet, so throwing here leaves the conversation in step.
            if (!is_section_name(name)) throw ImapError(ErrorKind::protocol, "no such section: " + name);
            items += " BODY.PEEK[" + name + "]";
            if (std::find(sections.begin(), sections.end(), name) == sections.end()) sections.push_back(name);
        }
        // libetpan's own tags are plain numbers, so the leading Q keeps the two series apart on
        // the shared connection.
        tags[i] = "Q" + std::to_string(++m_own_tags);
        // With tag Q4, UIDs 1, 2, 3 and 7 and a limit of 5000 this adds "Q4 UID FETCH 1:3,7 (UID
        // BODY.PEEK[]<0.5000>)".
        commands += tags[i] + " UID FETCH " + uid_set(fetches[i].uids) + " (" + items + ")\r\n";
    }
    if (commands.empty()) return refusals;
    // A write may take only part of the bytes, so the loop goes on from where the last one
    // stopped.
    for (size_t sent = 0; sent < commands.size();) {
        long n = m_connection->write(commands.data() + sent, commands.size() - sent);
        if (n <= 0) throw ImapError(kind_of(m_connection->failure()), m_connection->failure_text());
        sent += static_cast<size_t>(n);
    }
    std::vector<std::string> waiting;
    for (const std::string& tag : tags)
        if (!tag.empty()) waiting.push_back(tag);
    FetchAnswerReader reader(std::move(waiting), max_bytes, std::move(sections));
    std::vector<char> buffer(64 * 1024);
    std::vector<FetchAnswerReader::Message> messages;
    // A read can end in the middle of a line or a literal; the reader keeps its place between
    // calls, and messages holds only what the latest bytes completed.
    while (reader.state() == FetchAnswerReader::State::reading) {
        long n = m_connection->read(buffer.data(), buffer.size());
        if (n <= 0) throw ImapError(kind_of(m_connection->failure()), m_connection->failure_text());
        size_t used = reader.feed({buffer.data(), static_cast<size_t>(n)}, messages);
        try {
            for (FetchAnswerReader::Message& message : messages) take(std::move(message));
        } catch (...) {
            m_connection->close();  // the rest of the answers is still on the wire
            throw;
        }
        messages.clear();
        // Bytes read past the last tagged line cannot be put back for libetpan, so they are dealt
        // with before any other command runs.
        if (used < static_cast<size_t>(n)) skip_news({buffer.data() + used, static_cast<size_t>(n) - used});
    }
    if (reader.state() == FetchAnswerReader::State::malformed) {
        m_connection->close();
        throw ImapError(ErrorKind::dropped, "unreadable answer to FETCH: " + reader.reason());
    }
    // An empty tag marks a fetch that was never sent, so its entry stays empty.
    for (size_t i = 0; i < fetches.size(); ++i)
        if (auto refused = reader.refusals().find(tags[i]); !tags[i].empty() && refused != reader.refusals().end())
            refusals[i] = refused->second;
    return refusals;
}

// The same fetches one after the other through libetpan, which holds bytes of the conversation
// this side has not read yet.
void ImapSession::fetch_in_turn(const std::vector<StreamedFetch>& fetches, size_t max_bytes,
                                const std::function<void(FetchAnswerReader::Message&& message)>& take,
                                std::vector<std::optional<std::string>>& refusals) {
    for (size_t i = 0; i < fetches.size(); ++i) {
        try {
            if (fetches[i].sections.empty()) {
                for (auto& [uid, body] : uid_fetch(fetches[i].uids, FetchItem::body_peek, max_bytes))
                    take({uid, std::move(body), {}});
            } else {
                for (auto& [uid, sections] : uid_fetch_sections(fetches[i].uids, fetches[i].sections))
                    take({uid, {}, std::move(sections)});
            }
        } catch (const ImapError& error) {
            // A refusal concerns this fetch alone and the next ones still run. A failed connection
            // would fail them all, so it goes to the caller.
            if (error.is_connection_failure()) throw;
            refusals[i] = error.what();
        }
    }
}

// Untagged news the server sent after a tagged line, in the same read: whole lines of it are
// dropped (they only tell of changes a scan does not follow); anything else leaves the
// conversation out of step for libetpan, so the connection ends and the next command reconnects.
void ImapSession::skip_news(std::string_view rest) {
    std::string line(rest);
    std::vector<char> buffer(4096);
    while (!line.empty()) {
        size_t end = line.find('\n');
        std::string_view text(line.data(), end == std::string::npos ? line.size() : end);
        if (text.ends_with('\r')) text.remove_suffix(1);
        // A closing brace announces a literal, whose bytes may contain line breaks of their own,
        // so line ends can no longer be relied on.
        bool literal_follows = end != std::string::npos && text.ends_with('}');
        if (line[0] != '*' || literal_follows || line.size() > FetchAnswerReader::kMaxLine) {
            m_connection->close();
            return;
        }
        if (end != std::string::npos) {
            line.erase(0, end + 1);
            continue;
        }
        // Part of a line is held here and has to be read to its end, or libetpan would start in
        // the middle of it. With "* 23 EXISTS\r\n* 2 EXP" in hand, the first line is dropped and
        // reading goes on until the second is complete.
        long n = m_connection->read(buffer.data(), buffer.size());
        if (n <= 0) return;  // the failure stays on the connection for the next command to report
        line.append(buffer.data(), static_cast<size_t>(n));
    }
}

// Runs one UID FETCH through libetpan and calls visit for each answer that carries a UID. The
// message is lent for that call only, so a visitor copies what it wants to keep. A server may send
// several answers for one UID, and each visitor decides which of them counts.
void ImapSession::fetch_each(mailimap_set* set, mailimap_fetch_type* type, Reading reading,
                             const std::function<void(uint32_t uid, mailimap_msg_att* message)>& visit) {
    FetchList result;
    int rc = mailimap_uid_fetch(m_imap, set, type, &result.items);
    // With readable_or_dropped a parse error closes the connection; with checked it is reported as
    // a protocol error and the connection is left open.
    if (reading == Reading::readable_or_dropped)
        check_readable(rc, "FETCH");
    else
        check(rc, "FETCH");
    for (clistiter* it = clist_begin(result.items); it; it = clist_next(it)) {
        auto* message = static_cast<mailimap_msg_att*>(clist_content(it));
        if (uint32_t uid = uid_of(message)) visit(uid, message);
    }
}

namespace {

// "1.2", "1.2.MIME" or "HEADER" of a section libetpan parsed; empty for anything else.
std::string section_name(const mailimap_section* section) {
    // A section without a spec is BODY[], the whole message, which has no name here.
    if (!section || !section->sec_spec) return {};
    const mailimap_section_spec* spec = section->sec_spec;
    if (spec->sec_type == MAILIMAP_SECTION_SPEC_SECTION_MSGTEXT)
        return spec->sec_data.sec_msgtext && spec->sec_data.sec_msgtext->sec_type == MAILIMAP_SECTION_MSGTEXT_HEADER
                   ? "HEADER"
                   : "";
    if (spec->sec_type != MAILIMAP_SECTION_SPEC_SECTION_PART || !spec->sec_data.sec_part) return {};
    std::string name;
    for (clistiter* it = clist_begin(spec->sec_data.sec_part->sec_id); it; it = clist_next(it))
        name += (name.empty() ? "" : ".") + std::to_string(*static_cast<uint32_t*>(clist_content(it)));
    if (spec->sec_text) {
        // Part texts other than MIME, such as "1.HEADER", are not among the names used here.
        if (spec->sec_text->sec_type != MAILIMAP_SECTION_TEXT_MIME) return {};
        name += ".MIME";
    }
    return name;
}

// A section named as section_name names it; none for a name that is not one.
mailimap_section* section_of(const std::string& name) {
    if (name == "HEADER") return mailimap_section_new_header();
    std::string numbers = name;
    bool mime = numbers.ends_with(".MIME");
    if (mime) numbers.resize(numbers.size() - 5);
    clist* ids = clist_new();
    size_t at = 0;
    // The bound includes the end of the string, so an empty name or a trailing dot, as in "1.",
    // produces one more, empty number and is refused below. "1.2.MIME" has lost its suffix by now
    // and gives 1 and 2.
    while (at <= numbers.size()) {
        size_t end = numbers.find('.', at);
        if (end == std::string::npos) end = numbers.size();
        std::string digits = numbers.substr(at, end - at);
        if (digits.empty() || digits.size() > 6 || digits.find_first_not_of("0123456789") != std::string::npos) {
            // clist_free releases only the list cells, so the numbers are freed one by one first.
            for (clistiter* it = clist_begin(ids); it; it = clist_next(it)) free(clist_content(it));
            clist_free(ids);
            return nullptr;
        }
        // libetpan releases these numbers with free, so they come from malloc; the part built
        // below takes over the list. Six digits at most keep the value well within 32 bits.
        auto* id = static_cast<uint32_t*>(malloc(sizeof(uint32_t)));
        *id = static_cast<uint32_t>(std::stoul(digits));
        clist_append(ids, id);
        at = end + 1;
    }
    mailimap_section_part* part = mailimap_section_part_new(ids);
    return mime ? mailimap_section_new_part_mime(part) : mailimap_section_new_part(part);
}

// Every body section of one FETCH answer by name, the empty ones included.
std::map<std::string, std::string> sections_of(mailimap_msg_att* message) {
    std::map<std::string, std::string> sections;
    for_each_static(message, [&](mailimap_msg_att_item* item) {
        if (item->att_type != MAILIMAP_MSG_ATT_ITEM_STATIC) return;
        const mailimap_msg_att_static* att = item->att_data.att_static;
        if (att->att_type != MAILIMAP_MSG_ATT_BODY_SECTION || !att->att_data.att_body_section) return;
        const mailimap_msg_att_body_section* body = att->att_data.att_body_section;
        std::string name = section_name(body->sec_section);
        if (name.empty() || sections.count(name)) return;
        // A section sent without text is stored as an empty string, which sets it apart from one
        // the answer does not hold.
        sections[name] = body->sec_body_part ? std::string(body->sec_body_part, body->sec_length) : std::string();
    });
    return sections;
}

// The structure still belongs to the message and must not be used after it is freed. Null means
// the answer held none.
const mailimap_body* structure_of(mailimap_msg_att* message) {
    const mailimap_body* structure = nullptr;
    for_each_static(message, [&](mailimap_msg_att_item* item) {
        if (item->att_type == MAILIMAP_MSG_ATT_ITEM_STATIC &&
            item->att_data.att_static->att_type == MAILIMAP_MSG_ATT_BODYSTRUCTURE)
            structure = item->att_data.att_static->att_data.att_bodystructure;
    });
    return structure;
}

}  // namespace

std::map<uint32_t, MessageShape> ImapSession::uid_fetch_structures(const std::vector<uint32_t>& uids) {
    std::map<uint32_t, MessageShape> shapes;
    if (uids.empty()) return shapes;
    FetchRequest request(uids);
    mailimap_fetch_type_new_fetch_att_list_add(request.type, mailimap_fetch_att_new_rfc822_size());
    mailimap_fetch_type_new_fetch_att_list_add(request.type, mailimap_fetch_att_new_bodystructure());
    fetch_each(request.set, request.type, Reading::readable_or_dropped, [&](uint32_t uid, mailimap_msg_att* message) {
        // Kept optional so that a message of size 0 differs from an answer that gives no size.
        std::optional<size_t> size;
        for_each_static(message, [&](mailimap_msg_att_item* item) {
            if (item->att_type == MAILIMAP_MSG_ATT_ITEM_STATIC &&
                item->att_data.att_static->att_type == MAILIMAP_MSG_ATT_RFC822_SIZE)
                size = item->att_data.att_static->att_data.att_rfc822_size;
        });
        // An answer without a size, such as a flag change sent unasked, must not claim the UID
        // ahead of the one that holds the shape.
        if (shapes.count(uid) || !size) return;
        shapes.emplace(uid, MessageShape{*size, body_part_of(structure_of(message))});
    });
    return shapes;
}

std::map<uint32_t, std::map<std::string, std::string>> ImapSession::uid_fetch_sections(
    const std::vector<uint32_t>& uids, const std::vector<std::string>& sections) {
    std::map<uint32_t, std::map<std::string, std::string>> found;
    if (uids.empty() || sections.empty()) return found;
    FetchRequest request(uids);
    for (const std::string& name : sections) {
        mailimap_section* section = section_of(name);
        // Attributes added so far are freed with the request, and no command has been sent yet.
        if (!section) throw ImapError(ErrorKind::protocol, "no such section: " + name);
        mailimap_fetch_type_new_fetch_att_list_add(request.type, mailimap_fetch_att_new_body_peek_section(section));
    }
    fetch_each(request.set, request.type, Reading::readable_or_dropped, [&](uint32_t uid, mailimap_msg_att* message) {
        // The first answer for a UID counts, even when it holds none of the sections; the UID then
        // maps to an empty map.
        if (!found.count(uid)) found.emplace(uid, sections_of(message));
    });
    return found;
}

std::map<uint32_t, size_t> ImapSession::uid_fetch_sizes(const std::vector<uint32_t>& uids) {
    std::map<uint32_t, size_t> sizes;
    if (uids.empty()) return sizes;
    FetchRequest request(uids);
    mailimap_fetch_type_new_fetch_att_list_add(request.type, mailimap_fetch_att_new_rfc822_size());
    fetch_each(request.set, request.type, Reading::checked, [&](uint32_t uid, mailimap_msg_att* message) {
        for_each_static(message, [&](mailimap_msg_att_item* item) {
            // When a UID is answered more than once, the last size given replaces the earlier
            // ones.
            if (item->att_type == MAILIMAP_MSG_ATT_ITEM_STATIC &&
                item->att_data.att_static->att_type == MAILIMAP_MSG_ATT_RFC822_SIZE)
                sizes[uid] = item->att_data.att_static->att_data.att_rfc822_size;
        });
    });
    return sizes;
}

std::map<uint32_t, bool> ImapSession::uid_fetch_seen(const std::vector<uint32_t>& uids) {
    std::map<uint32_t, bool> seen;
    if (uids.empty()) return seen;
    FetchRequest request(uids);
    mailimap_fetch_type_new_fetch_att_list_add(request.type, mailimap_fetch_att_new_flags());
    // Each answer overwrites the entry, so the latest flags count. A UID the server does not
    // answer for gets no entry, which is different from false.
    fetch_each(request.set, request.type, Reading::checked,
               [&](uint32_t uid, mailimap_msg_att* message) { seen[uid] = seen_of(message); });
    return seen;
}

void ImapSession::close_folder() noexcept {
    if (!m_selected || broken()) return;
    // Cleared whatever CLOSE returns, so a second call sends nothing. CLOSE also makes the server
    // remove messages flagged \Deleted in a folder opened by SELECT.
    m_selected = false;
    mailimap_close(m_imap);
}

// The result is ignored, as the conversation ends either way; m_imap stays allocated until the
// destructor frees it.
void ImapSession::logout() noexcept {
    if (broken()) return;
    mailimap_logout(m_imap);
}

}  // namespace quillory::imap
