/*
 * Drives ImapSession over TLS against a real Dovecot process, and through a fault proxy that
 * stalls or drops the connection at a chosen command. The fixture fills the mailboxes, starts the
 * peer and names its CA file in the environment, so each test begins with known messages. The
 * tests follow the order a session needs (connect, log in, select, search, fetch) and check both
 * the data and whether the conversation is still usable afterwards. Failures are compared by
 * ErrorKind, and by text where a user would see it.
 */
#include "engine/mail/imap_session.h"

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>

#include "mail_peers.h"

namespace quillory {
namespace {

using imap::ErrorKind;
using imap::ImapError;
using imap::ImapSession;
using ::testing::HasSubstr;
using ::testing::IsSupersetOf;

// Bounds each wait in the failure tests; sessions that leave this argument out use the
// constructor's default.
constexpr std::chrono::milliseconds kShort{2000};

// Runs the action and returns the kind of the ImapError it throws; another exception type passes
// through to gtest. The text is written only when an error is caught.
ErrorKind failure_kind(const std::function<void()>& action, std::string* text = nullptr) {
    try {
        action();
    } catch (const ImapError& error) {
        if (text) *text = error.what();
        return error.kind();
    }
    // The value returned next is a filler. The recorded failure is what fails the test, even where
    // the caller expects ErrorKind::protocol.
    ADD_FAILURE() << "no ImapError";
    return ErrorKind::protocol;
}

class ImapSessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        peer.add_user("alice", "s3cret");
        testing::write_text(files / "m.eml",
                            testing::make_message("a@example.com", "hello",
                                                  testing::mail_date(std::chrono::system_clock::now()), "hi"));
        peer.add_messages("alice", "INBOX", {files / "m.eml"});
        peer.add_messages("alice", "Sent Messages", {files / "m.eml"});
        // A multipart message with a text part and a PDF part, so sections 1 and 2 both exist.
        // Lines end in CRLF as mail requires.
        testing::write_text(files / "parts.eml",
                            "From: a@example.com\r\nSubject: parts\r\nMIME-Version: 1.0\r\n"
                            "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
                            "--b\r\nContent-Type: text/plain\r\n\r\nthe text\r\n"
                            "--b\r\nContent-Type: application/pdf\r\n\r\n%PDF\r\n--b--\r\n");
        // The order matters: the pipelining test takes the lower UID as the plain message and the
        // higher one as the multipart message.
        peer.add_messages("alice", "Parts", {files / "m.eml", files / "parts.eml"});
        peer.start();
    }
    testing::TempDir files;
    testing::DovecotPeer peer;
    // Declared after peer because its initialiser asks peer for the path, and members are built in
    // order of declaration.
    testing::ScopedEnv ca{"QUILLORY_CA_FILE", peer.ca_file().string()};
};

TEST_F(ImapSessionTest, ListsSelectsSearchesAndFetchesWithoutMarkingSeen) {
    ImapSession session("localhost", peer.port());
    session.login("alice", "s3cret");
    EXPECT_THAT(session.list_folders(), IsSupersetOf({"INBOX", "Sent Messages"}));
    // A missing folder is an answer, not an error: select returns false and the session goes on.
    EXPECT_FALSE(session.select("No Such Folder"));
    ASSERT_TRUE(session.select("Sent Messages"));
    auto now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    // tm_mon counts from 0 and tm_year from 1900, so March 2024 is held as 2 and 124 and passed as
    // 3 and 2024.
    auto uids = session.uid_search_since({local.tm_mday, local.tm_mon + 1, local.tm_year + 1900});
    ASSERT_EQ(uids.size(), 1u);
    auto bodies = session.uid_fetch(uids, imap::FetchItem::body_peek);
    EXPECT_THAT(bodies.at(uids[0]), HasSubstr("Subject: hello"));
    // Has to come before the RFC822 fetch below: once that has set the flag, nothing could show
    // that the peek left it alone.
    EXPECT_FALSE(session.uid_fetch_seen(uids).at(uids[0]));
    auto whole = session.uid_fetch(uids, imap::FetchItem::rfc822);  // RFC822 does mark it seen
    EXPECT_EQ(whole.at(uids[0]), bodies.at(uids[0]));
    EXPECT_TRUE(session.uid_fetch_seen(uids).at(uids[0]));
    // An unknown UID is left out of the result instead of raising an error.
    EXPECT_TRUE(session.uid_fetch({999}, imap::FetchItem::body_peek).empty());
    EXPECT_EQ(session.uid_fetch_sizes(uids).at(uids[0]), bodies.at(uids[0]).size());
    // The last argument caps the bytes per message, here to the first 20.
    EXPECT_EQ(session.uid_fetch(uids, imap::FetchItem::body_peek, 20).at(uids[0]), bodies.at(uids[0]).substr(0, 20));
    // The bounded fetch reads its answer past libetpan; the conversation stays in step after it.
    EXPECT_EQ(session.uid_fetch(uids, imap::FetchItem::body_peek, 1 << 20), bodies);
    EXPECT_TRUE(session.uid_fetch({999}, imap::FetchItem::body_peek, 1 << 20).empty());
    // One more command after the bounded fetches: bytes they had left unread would be taken for
    // its answer.
    EXPECT_EQ(session.uid_fetch_sizes(uids).at(uids[0]), bodies.at(uids[0]).size());
    EXPECT_FALSE(session.broken());
    session.close_folder();
    session.logout();
}

// Structures first, then a pipelined run of sections and whole messages read past libetpan: the
// same bytes libetpan's own commands give, and the conversation in step after it.
TEST_F(ImapSessionTest, APipelinedRunOfSectionsAndWholeMessagesReadsWhatLibetpanReads) {
    ImapSession session("localhost", peer.port());
    session.login("alice", "s3cret");
    ASSERT_TRUE(session.select("Parts"));
    auto uids = session.uid_search_since({1, 1, 2000});
    ASSERT_EQ(uids.size(), 2u);
    const uint32_t plain = uids[0], parts = uids[1];
    // UID 999 does not exist, so three requested UIDs give two shapes.
    auto shapes = session.uid_fetch_structures({plain, parts, 999});
    ASSERT_EQ(shapes.size(), 2u);
    EXPECT_EQ(shapes.at(plain).size, session.uid_fetch_sizes({plain}).at(plain));
    ASSERT_TRUE(shapes.at(parts).structure);
    EXPECT_EQ(shapes.at(parts).structure->type, "multipart");
    EXPECT_EQ(shapes.at(parts).structure->parts.size(), 2u);
    EXPECT_EQ(shapes.at(plain).structure->type, "text");

    const std::vector<std::string> sections{"HEADER", "1.MIME", "1", "2.MIME"};
    std::map<uint32_t, std::string> whole;
    std::map<uint32_t, std::map<std::string, std::string>> pieces;
    // Three requests go out in one run: named sections of two UIDs, one of them absent; a whole
    // message, asked for by an empty section list; and a request without UIDs. Each gets its own
    // slot in the result, and nullopt means it was not refused.
    auto refusals = session.uid_fetch_pipelined({{{parts, 999}, sections}, {{plain}, {}}, {{}, {"1"}}}, 1 << 20,
                                                [&](imap::FetchAnswerReader::Message&& m) {
                                                    // Storing only what is filled keeps empty entries
                                                    // out of both maps, so the comparisons below also
                                                    // show that no unexpected UID was delivered.
                                                    if (!m.bytes.empty()) whole[m.uid] = std::move(m.bytes);
                                                    if (!m.sections.empty()) pieces[m.uid] = std::move(m.sections);
                                                });
    EXPECT_EQ(refusals, (std::vector<std::optional<std::string>>(3)));
    EXPECT_EQ(whole, session.uid_fetch({plain}, imap::FetchItem::body_peek));
    EXPECT_EQ(pieces, session.uid_fetch_sections({parts}, sections));
    // No line break at the end: the CRLF before a boundary belongs to the boundary, not to the
    // part.
    EXPECT_EQ(pieces.at(parts).at("1"), "the text");
    EXPECT_THAT(pieces.at(parts).at("HEADER"), HasSubstr("Subject: parts\r\n"));
    EXPECT_FALSE(session.broken());

    EXPECT_EQ(failure_kind([&] {
                  // This name would close the bracket and add a second item to the command. It is
                  // rejected before sending, which is why the session is still intact afterwards.
                  session.uid_fetch_pipelined({{{parts}, {"1] BODY[TEXT"}}}, 1 << 20, {});
              }),
              ErrorKind::protocol)
        << "a section name never reaches the wire unchecked";
    EXPECT_FALSE(session.broken());
    session.logout();
}

TEST_F(ImapSessionTest, LoginRefusalCarriesTheServersText) {
    ImapSession session("localhost", peer.port());
    std::string text;
    EXPECT_EQ(failure_kind([&] { session.login("alice", "wrong"); }, &text), ErrorKind::refused);
    // The bracketed response code stays in the text, where callers can look for markers.
    EXPECT_EQ(text, "[AUTHENTICATIONFAILED] Authentication failed.");
}

TEST_F(ImapSessionTest, ConnectionFailuresAreTold) {
    std::string text;
    EXPECT_EQ(failure_kind([&] { ImapSession("localhost", testing::free_port(), kShort); }, &text),
              ErrorKind::unreachable);
    EXPECT_EQ(text, "Connection refused");
    // The .invalid domain is reserved and never resolves, so a failed name lookup counts as
    // unreachable just like a refused connection.
    EXPECT_EQ(failure_kind([&] { ImapSession("no-such-host.invalid", 993, kShort); }), ErrorKind::unreachable);
    {
        // Confined to this block so that the proxy check below runs with the fixture's CA file
        // again.
        testing::ScopedEnv no_ca("QUILLORY_CA_FILE", std::nullopt);
        EXPECT_EQ(failure_kind([&] { ImapSession("localhost", peer.port(), kShort); }, &text), ErrorKind::untrusted);
        EXPECT_THAT(text, HasSubstr("certificate verify failed"));
    }
    // The certificate names localhost and 127.0.0.1, not this other loopback address.
    testing::FaultProxy other_address(peer, {"--listen-host", "127.0.0.2"});
    // The CA is trusted here and the address alone is wrong, yet the error is the same as for an
    // unknown CA.
    EXPECT_EQ(failure_kind([&] { ImapSession("127.0.0.2", other_address.port(), kShort); }, &text),
              ErrorKind::untrusted);
    EXPECT_THAT(text, HasSubstr("certificate verify failed"));
}

// The trust store is read once and shared, yet a CA file replaced in place, or another file named,
// is read again: no connection verifies against a stale store.
TEST_F(ImapSessionTest, AReplacedOrAnotherCaFileIsReadAgain) {
    testing::DovecotPeer other;
    other.add_user("alice", "s3cret");
    other.start();
    auto ca_file = files / "ca.crt";
    // Works on a copy, so that overwriting it later leaves the peer's own CA file as it is.
    std::filesystem::copy_file(peer.ca_file(), ca_file);
    testing::ScopedEnv use_copy("QUILLORY_CA_FILE", ca_file.string());
    ImapSession("localhost", peer.port()).login("alice", "s3cret");
    EXPECT_EQ(failure_kind([&] { ImapSession("localhost", other.port()); }), ErrorKind::untrusted);

    // The path stays the same and only the content changes, so a store remembered by path alone
    // would still accept the first peer and refuse the second.
    std::filesystem::copy_file(other.ca_file(), ca_file, std::filesystem::copy_options::overwrite_existing);
    ImapSession("localhost", other.port()).login("alice", "s3cret");
    EXPECT_EQ(failure_kind([&] { ImapSession("localhost", peer.port()); }), ErrorKind::untrusted);

    // Now the path changes as well, back to the first peer's CA, and the two outcomes swap once
    // more.
    testing::ScopedEnv use_peer("QUILLORY_CA_FILE", peer.ca_file().string());
    ImapSession("localhost", peer.port()).login("alice", "s3cret");
    EXPECT_EQ(failure_kind([&] { ImapSession("localhost", other.port()); }), ErrorKind::untrusted);
}

TEST_F(ImapSessionTest, SilentPeersTimeOut) {
    // A plain TCP listener that never answers the TLS handshake.
    int port = testing::free_port();
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    // Nothing calls accept, but the kernel completes TCP connections from the backlog. The connect
    // succeeds and the wait falls in the TLS handshake.
    listen(listener, 4);
    std::string text;
    EXPECT_EQ(failure_kind([&] { ImapSession("127.0.0.1", port, kShort); }, &text), ErrorKind::timeout);
    EXPECT_EQ(text, "timed out");
    close(listener);

    testing::FaultProxy stall(peer, {"--stall-on", "LIST"});
    ImapSession session("localhost", stall.port(), kShort);
    session.login("alice", "s3cret");
    EXPECT_EQ(failure_kind([&] { session.list_folders(); }), ErrorKind::timeout);
    // The answer could still arrive late and be taken for the reply to a later command, so a
    // timeout ends the session's use.
    EXPECT_TRUE(session.broken());
}

TEST_F(ImapSessionTest, ADroppedConnectionIsToldApart) {
    testing::FaultProxy drop(peer, {"--drop-on", "SELECT"});
    ImapSession session("localhost", drop.port(), kShort);
    session.login("alice", "s3cret");
    EXPECT_EQ(failure_kind([&] { session.select("INBOX"); }), ErrorKind::dropped);
    session.close_folder();  // a no-op on a broken connection, never a crash
    session.logout();
}

TEST_F(ImapSessionTest, AFetchCutOffOrSilentFailsAsTheConnection) {
    for (const char* fault : {"--drop-on", "--stall-on"}) {
        SCOPED_TRACE(fault);
        // The pattern matches only a bounded fetch, sent as BODY.PEEK[]<0.1048576>, so login,
        // select and search get through before the fault strikes.
        testing::FaultProxy proxy(peer, {fault, "BODY.PEEK[]<0."});
        ImapSession session("localhost", proxy.port(), kShort);
        session.login("alice", "s3cret");
        ASSERT_TRUE(session.select("Sent Messages"));
        auto uids = session.uid_search_since({1, 1, 2000});
        ASSERT_FALSE(uids.empty());
        EXPECT_EQ(failure_kind([&] { session.uid_fetch(uids, imap::FetchItem::body_peek, 1 << 20); }),
                  std::string(fault) == "--drop-on" ? ErrorKind::dropped : ErrorKind::timeout);
        EXPECT_TRUE(session.broken());
        // Must return quietly although the connection is already gone.
        session.logout();
    }
}

}  // namespace
}  // namespace quillory
