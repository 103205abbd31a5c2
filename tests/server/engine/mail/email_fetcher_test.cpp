/*
 * Runs the mail fetcher against a live local Dovecot server and checks what it brings back, what
 * it reports and what it leaves behind on the server. A test fills mailboxes with fixture files or
 * generated messages, starts the server, describes accounts as JSON and fetches; the result
 * carries records and error lines, while progress lines gather in the fixture through a callback.
 * For broken networks a proxy stands between fetcher and server and drops, stalls, rewrites or
 * logs the traffic. The proxy is created after the server has started, and the account must name
 * the proxy's port instead of the server's.
 */
#include "engine/mail/email_fetcher.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "engine/mail/email_record.h"
#include "engine/text/utf8.h"
#include "mail_peers.h"

namespace quillory {
namespace {

using email_fetcher::FetchResult;
using ::testing::Contains;
using testing::DovecotPeer;
using ::testing::ElementsAre;
using testing::FaultProxy;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

const std::filesystem::path kFixtures = QUILLORY_SOURCE_DIR "/tests/fixtures/mail";
// Passed by the stall test, which has to sit through one full timeout: two and a half seconds here
// instead of the fetcher's default.
constexpr std::chrono::milliseconds kShortTimeout{2500};
// Comes to 175,200 hours, close to twenty years, so age does not filter the fixtures out.
constexpr int kWholeHistory = 24 * 365 * 20;  // fixture messages carry dates of their own

std::chrono::system_clock::time_point minutes_ago(int minutes) {
    return std::chrono::system_clock::now() - std::chrono::minutes(minutes);
}

// The defaults match the user that SetUp registers, so an account built with just a label and a
// port can log in. Passing another password is how a test provokes a login failure, and passing a
// proxy's port is how it routes the account through faults.
json account(const std::string& label, int port, std::vector<std::string> folders = {"INBOX"},
             const std::string& password = "s3cret") {
    return json{{"label", label},           {"address", "alice"}, {"password", password},
                {"imap_host", "localhost"}, {"imap_port", port},  {"folders", folders}};
}

// Mail folders filled with generated messages, `count` of them, the newest `first_minutes_ago` old.
std::vector<std::filesystem::path> write_messages(const std::filesystem::path& dir, const std::string& prefix,
                                                  int count, int first_minutes_ago = 10) {
    // The prefix keeps batches apart when they share one directory. A second batch with the same
    // prefix would write to the same file names, so batches within one test use different ones.
    std::vector<std::filesystem::path> files;
    for (int i = 0; i < count; ++i) {
        // With count 80 and first_minutes_ago 200, message 0 is 280 minutes old and message 79 is
        // 201, one minute apart from neighbour to neighbour.
        auto file = dir / (prefix + std::to_string(i) + ".eml");
        // Oldest first: message i arrived (count - i) minutes before the newest.
        std::string date = testing::mail_date(minutes_ago(first_minutes_ago + count - i));
        // The index goes into the subject and the body, so an assertion can name one exact
        // message, such as "jobs 30".
        testing::write_text(file, testing::make_message("Sender <s@example.com>", prefix + " " + std::to_string(i),
                                                        date, "Body of " + prefix + " " + std::to_string(i)));
        files.push_back(file);
    }
    return files;
}

// Keeps the order of the result, so comparing with ElementsAre checks the sorting and the absence
// of duplicates along with the content.
std::vector<std::string> subjects(const FetchResult& result) {
    std::vector<std::string> out;
    for (const json& e : result.emails) out.push_back(e["subject"].get<std::string>());
    return out;
}

// Gives a test its own server, scratch directory and progress list. The server is not started
// here: the test body does that once its mail is in place.
class EmailFetcherTest : public ::testing::Test {
protected:
    void SetUp() override { peer.add_user("alice", "s3cret"); }
    // The defaults switch the limits off for small tests: the widest window, room for 100 messages
    // and the normal timeout. Tests about a limit pass their own value.
    FetchResult fetch(const json& accounts, int hours_back = kWholeHistory, int max = 100,
                      std::chrono::milliseconds timeout = email_fetcher::kConnectionTimeout) {
        // The callback appends to the member list, so the lines of several accounts in one call
        // stand in the order in which they were reported.
        return email_fetcher::fetch_emails(
            accounts, hours_back, max, [this](const std::string& line) { progress.push_back(line); }, timeout);
    }

    testing::TempDir files;
    DovecotPeer peer;
    // Must stay declared after peer, because members are initialised in declaration order and this
    // one asks peer for its CA file. Without the variable the fetcher would not accept the
    // server's certificate, as the test about an unknown authority shows.
    testing::ScopedEnv ca{"QUILLORY_CA_FILE", peer.ca_file().string()};
    std::vector<std::string> progress;
};

TEST_F(EmailFetcherTest, FetchesRecordsAsTheInspectorBuildsThemAndLeavesMessagesUnread) {
    // Listed from oldest to newest, since the loop below pairs result i with fixture i.
    std::vector<std::filesystem::path> fixtures = {kFixtures / "plain.eml", kFixtures / "html_only.eml",
                                                   kFixtures / "multipart_attachment.eml",
                                                   kFixtures / "encoded_words.eml"};
    peer.add_messages("alice", "INBOX", fixtures);
    peer.start();

    FetchResult result = fetch(json::array({account("Work", peer.port())}));

    EXPECT_THAT(result.errors, IsEmpty());
    // An ASSERT and not an EXPECT: with fewer records the indexing below would run past the end.
    ASSERT_EQ(result.emails.size(), 4u);
    // Oldest first: the fixture dates run 09:30, 10:00, 11:00, 12:00+01:00 (= 11:00 UTC, later file).
    for (size_t i = 0; i < fixtures.size(); ++i) {
        // The expected record is built straight from the file with the same label, address and
        // folder. The comparison thus covers the way over IMAP, while the record's own rules are
        // tested with email_record.
        json expected = email_record::build(testing::read_text(fixtures[i]), {"Work", "alice", "INBOX"});
        // Dovecot hands messages out with CRLF line ends; compare what does not depend on them.
        for (const char* key : {"uid", "account", "address", "folder", "sender", "subject", "date", "links"})
            EXPECT_EQ(result.emails[i][key], expected[key]) << key << " of " << fixtures[i];
    }
    // ElementsAre compares the whole list, so an extra, missing or reordered progress line fails
    // here.
    EXPECT_THAT(progress, ElementsAre("Connecting to Work...", "Scanning Work / INBOX\u2026",
                                      "Fetching Work / INBOX (1/4)", "Fetching Work / INBOX (2/4)",
                                      "Fetching Work / INBOX (3/4)", "Fetching Work / INBOX (4/4)"));
    // In a Maildir the flags follow ":2," in the file name and S stands for seen, so the read
    // state can be told from the names on disk without another IMAP session.
    for (const auto& file : peer.message_files("alice", "INBOX"))
        EXPECT_THAT(file.filename().string(), Not(HasSubstr(":2,S"))) << "message was marked seen";
}

TEST_F(EmailFetcherTest, BudgetRunsAcrossFoldersAndKeepsTheNewest) {
    // These are older than the mail in Jobs: 280 to 201 minutes against 60 to 11. The newest 100
    // overall would be 50 from each folder, so the expected split of 80 and 20 shows that the
    // budget is spent folder by folder in the listed order.
    peer.add_messages("alice", "INBOX", write_messages(files.path(), "inbox", 80, 200));
    peer.add_messages("alice", "Jobs", write_messages(files.path(), "jobs", 50, 10));
    peer.start();

    FetchResult result = fetch(json::array({account("Work", peer.port(), {"INBOX", "Jobs"})}), 48, 100);

    // INBOX uses 80 of the budget of 100, which leaves 20 for Jobs. Positions 0 to 79 are
    // therefore INBOX and 80 to 99 are Jobs.
    ASSERT_EQ(result.emails.size(), 100u);
    EXPECT_EQ(result.emails[0]["subject"], "inbox 0");
    EXPECT_EQ(result.emails[79]["subject"], "inbox 79");
    EXPECT_EQ(result.emails[80]["subject"], "jobs 30");  // the newest 20 of 50, oldest first
    EXPECT_EQ(result.emails[99]["subject"], "jobs 49");
    EXPECT_EQ(result.emails[80]["folder"], "Jobs");
    // The total in the progress line is the number about to be fetched, 20, and not the 50
    // messages the folder holds.
    EXPECT_THAT(progress, Contains("Fetching Work / Jobs (20/20)"));
}

TEST_F(EmailFetcherTest, AnEnormousMessageGivesItsRecordWithinTheLimits) {
    std::string date = testing::mail_date(minutes_ago(5));
    // The link starts after more than 200,000 bytes of markup, well past the 150,000 kept in
    // body_html. Finding it in the record proves that links do not come from the shortened markup.
    std::string html = "<p>" + std::string(200000, 'h') + "</p><a href=\"https://jobs.example/1\">job</a>";
    std::string raw =
        "From: big@example.com\r\nSubject: Big\r\nDate: " + date +
        "\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\n" +
        std::string(300000, 't') + "\r\n--b\r\nContent-Type: text/html\r\n\r\n" + html +
        "\r\n--b\r\nContent-Type: application/octet-stream\r\nContent-Transfer-Encoding: base64\r\n\r\n";
    // Each line adds 78 bytes, 76 letters and the line end, which makes 9,360,000 bytes in total.
    for (int line = 0; line < 120000; ++line) raw += std::string(76, 'Q') + "\r\n";  // ~9 MB attachment
    raw += "--b--\r\n";
    testing::write_text(files / "big.eml", raw);
    peer.add_messages("alice", "INBOX", {files / "big.eml"});
    // A small message two minutes old, newer than the big one at five. It shows that the session
    // still reads correctly after the big answer.
    peer.add_messages("alice", "INBOX", write_messages(files.path(), "after", 1, 1));
    peer.start();

    FetchResult result = fetch(json::array({account("Work", peer.port())}));

    ASSERT_THAT(subjects(result), ElementsAre("Big", "after 0"));
    // The 300,000 letters of text are cut to 10,000 and the markup to 150,000, yet the message is
    // neither skipped nor reported as an error.
    EXPECT_EQ(result.emails[0]["body"], std::string(10000, 't'));
    EXPECT_EQ(result.emails[0]["body_html"].get<std::string>().size(), 150000u);
    EXPECT_THAT(result.emails[0]["links"], ElementsAre("https://jobs.example/1"));
}

TEST_F(EmailFetcherTest, WindowLeavesOutOlderDays) {
    auto recent = write_messages(files.path(), "recent", 2, 5);
    // Ten days is far outside the window of 48 hours. IMAP's SINCE compares calendar days and not
    // hours, so a message just past the edge could still be returned.
    std::string old_date = testing::mail_date(std::chrono::system_clock::now() - std::chrono::hours(24 * 10));
    testing::write_text(files / "old.eml", testing::make_message("o@example.com", "old", old_date, "old"));
    recent.push_back(files / "old.eml");
    peer.add_messages("alice", "INBOX", recent);
    peer.start();

    FetchResult result = fetch(json::array({account("Work", peer.port())}), 48);

    EXPECT_THAT(subjects(result), ElementsAre("recent 0", "recent 1"));
}

TEST_F(EmailFetcherTest, FolderWithABlankMissingFolderAndDuplicates) {
    // The same file goes into both folders, so sender, subject and date agree and both copies get
    // the same uid. The copy met first, in INBOX, is the one kept.
    auto both = write_messages(files.path(), "both", 1);
    peer.add_messages("alice", "INBOX", both);
    peer.add_messages("alice", "Sent Messages", both);
    peer.add_messages("alice", "Sent Messages", write_messages(files.path(), "sent", 1));
    peer.start();

    // The second account lists no folders: it is connected to and brings nothing, without counting
    // as an error.
    FetchResult result = fetch(json::array(
        {account("Work", peer.port(), {"INBOX", "Nowhere", "Sent Messages"}), account("Empty", peer.port(), {})}));

    // A folder that does not exist is reported as a progress line and not as an error, and the
    // folders after it are still read.
    EXPECT_THAT(result.errors, IsEmpty());
    EXPECT_THAT(subjects(result), ElementsAre("both 0", "sent 0"));
    EXPECT_EQ(result.emails[1]["folder"], "Sent Messages");
    EXPECT_THAT(progress, Contains("\u26a0 Work: folder 'Nowhere' not found \u2014 check the folder name in Settings"));
    EXPECT_THAT(progress, Contains("Fetching Work / Sent Messages (2/2)"));  // the duplicate still counts
    EXPECT_THAT(progress, Contains("Connecting to Empty..."));
}

TEST_F(EmailFetcherTest, AccountFailuresAreLinesAndOtherAccountsGoOn) {
    peer.add_messages("alice", "INBOX", write_messages(files.path(), "m", 1));
    peer.start();
    // One account per kind of failure, with the working one last, so its mail arrives only if none
    // of the failures ends the run. The second entry has neither label nor password, which is why
    // its error line starts with "?".
    json accounts = json::array({account("Bad", peer.port(), {"INBOX"}, "wrong"),
                                 json{{"address", "x@example.com"}, {"imap_host", "localhost"}},
                                 account("Closed", testing::free_port()), account("Good", peer.port())});

    FetchResult result = fetch(accounts);

    // Errors keep the order of the accounts, one line for each that failed.
    EXPECT_THAT(result.errors,
                ElementsAre("Bad: IMAP auth error \u2014 [AUTHENTICATIONFAILED] Authentication failed.",
                            "?: no credentials configured", "Closed: connection error \u2014 Connection refused"));
    EXPECT_THAT(subjects(result), ElementsAre("m 0"));
}

TEST_F(EmailFetcherTest, CertificateOfAnUnknownAuthorityIsAConnectionErrorAndNoLogin) {
    peer.start();
    // Takes away the variable the fixture had set, so nothing vouches for the server's certificate
    // any more.
    testing::ScopedEnv no_ca("QUILLORY_CA_FILE", std::nullopt);

    FetchResult result = fetch(json::array({account("Work", peer.port())}));

    ASSERT_EQ(result.errors.size(), 1u);
    EXPECT_THAT(result.errors[0], HasSubstr("Work: connection error \u2014 certificate verify failed"));
    // The server's log would name the user after a login. Its absence shows that the connection
    // was given up before the password was used.
    EXPECT_THAT(peer.log_text(), Not(HasSubstr("user=<alice>")));
}

// Adds nothing to the fixture; the separate name lets the tests that need the proxy be filtered as
// a group.
class EmailFetcherFaultTest : public EmailFetcherTest {};

TEST_F(EmailFetcherFaultTest, ADroppedConnectionIsReconnectedOnce) {
    peer.add_messages("alice", "INBOX", write_messages(files.path(), "m", 3));
    peer.start();
    // Cuts the connection at the first request for bodies, after login and search have gone
    // through. The second request, made on the new connection, is let pass.
    FaultProxy proxy(peer, {"--drop-on", "BODY.PEEK[]", "--drop-occurrences", "1"});

    FetchResult result = fetch(json::array({account("Work", proxy.port())}));

    EXPECT_THAT(result.errors, IsEmpty());
    // Each message appears once, so repeating the request after the reconnect neither loses nor
    // doubles mail.
    EXPECT_THAT(subjects(result), ElementsAre("m 0", "m 1", "m 2"));
    EXPECT_THAT(progress, Contains("Connection dropped by Work \u2014 reconnecting\u2026"));
}

TEST_F(EmailFetcherFaultTest, DroppingTwiceInOneFolderEndsTheAccountKeepingEarlierFolders) {
    peer.add_messages("alice", "INBOX", write_messages(files.path(), "first", 2));
    peer.add_messages("alice", "Jobs", write_messages(files.path(), "second", 2));
    peer.start();
    // The first fetch of bodies (INBOX) passes; both tries of Jobs are cut.
    FaultProxy proxy(peer, {"--drop-on", "BODY.PEEK[]", "--drop-occurrences", "2,3"});

    FetchResult result = fetch(json::array({account("Work", proxy.port(), {"INBOX", "Jobs", "INBOX"})}));

    // Errors and mail are not exclusive: the account reports its failure and still delivers what
    // INBOX gave before it.
    EXPECT_THAT(result.errors,
                ElementsAre("Work: connection kept dropping \u2014 check ZOHO IMAP settings or try again."));
    EXPECT_THAT(subjects(result), ElementsAre("first 0", "first 1"));
}

TEST_F(EmailFetcherFaultTest, AFailedReconnectEndsTheAccountWithItsReason) {
    peer.add_messages("alice", "INBOX", write_messages(files.path(), "m", 1));
    peer.start();
    // The one permitted connection is used up by the first login, so the reconnect after the drop
    // has nothing to connect to.
    FaultProxy proxy(peer, {"--drop-on", "BODY.PEEK[]", "--max-connections", "1"});

    // The second account goes straight to the server, past the proxy, so the limit on connections
    // does not touch it.
    FetchResult result = fetch(json::array({account("Work", proxy.port()), account("Next", peer.port())}));

    ASSERT_EQ(result.errors.size(), 1u);
    EXPECT_THAT(result.errors[0], ::testing::StartsWith("Work: reconnect failed \u2014 "));
    // The prefix takes 27 bytes, three of them for the dash, so the bound is 107. It keeps the
    // appended reason short, whatever the network layer reports.
    EXPECT_LE(utf8::length(result.errors[0]), std::string("Work: reconnect failed \u2014 ").size() + 80);
    EXPECT_THAT(progress, Contains("Connection dropped by Work \u2014 reconnecting\u2026"));
    EXPECT_THAT(subjects(result), ElementsAre("m 0"));  // from the next account
}

TEST_F(EmailFetcherFaultTest, MessagesThePeekBringsNothingForAreFetchedWithRfc822) {
    peer.add_messages("alice", "INBOX", write_messages(files.path(), "m", 2));
    peer.start();
    // Asking for a part the messages do not have makes every BODY.PEEK answer empty.
    FaultProxy proxy(peer, {"--rewrite", "BODY.PEEK[]", "BODY.PEEK[7]"});

    FetchResult result = fetch(json::array({account("Work", proxy.port())}));

    EXPECT_THAT(result.errors, IsEmpty());
    EXPECT_THAT(subjects(result), ElementsAre("m 0", "m 1"));
    // Comparing the body proves that the second request brought the real message and not an empty
    // record.
    EXPECT_EQ(result.emails[1]["body"], "Body of m 1\r\n");
    // Only RFC822 marks messages seen: it is what brought them.
    for (const auto& file : peer.message_files("alice", "INBOX"))
        EXPECT_THAT(file.filename().string(), HasSubstr(":2,S"));
}

TEST_F(EmailFetcherFaultTest, CommandsOnTheWire) {
    peer.add_messages("alice", "Sent Messages", write_messages(files.path(), "m", 1));
    peer.start();
    FaultProxy proxy(peer, {"--log", (files / "wire.log").string()});

    // Goes through the proxy for its log alone; no fault is set, so the commands are those of an
    // ordinary session.
    FetchResult result = fetch(json::array({account("Work", proxy.port(), {"Sent Messages"})}), 48);

    EXPECT_THAT(subjects(result), ElementsAre("m 0"));
    std::string wire = testing::read_text(files / "wire.log");
    // The folder name holds a blank and must be sent quoted, or the server would read it as two
    // arguments.
    EXPECT_THAT(wire, HasSubstr("SELECT \"Sent Messages\"\r\n"));
    // Repeats the window of 48 hours given to fetch. The day is then taken in local time, because
    // the search date is expected to be a local calendar day.
    std::time_t since = std::time(nullptr) - 48 * 3600;
    std::tm local{};
    localtime_r(&since, &local);
    char month_year[32];
    // The day is left out here and added without padding, so that the optional zero in the pattern
    // accepts both 5 and 05. In the default C locale %b gives the English month names that IMAP
    // uses.
    std::strftime(month_year, sizeof(month_year), "-%b-%Y", &local);
    // The calendar day of the window (libetpan writes it as an unquoted IMAP date).
    EXPECT_THAT(wire, ::testing::ContainsRegex("UID SEARCH SINCE \"?0?" + std::to_string(local.tm_mday) + month_year));
    EXPECT_THAT(wire, HasSubstr("BODY.PEEK[]"));
    EXPECT_THAT(wire, HasSubstr("CLOSE\r\n"));
    EXPECT_THAT(wire, HasSubstr("LOGOUT\r\n"));
}

TEST_F(EmailFetcherFaultTest, AStalledServerEndsTheAccountWithATimeOut) {
    peer.add_messages("alice", "INBOX", write_messages(files.path(), "m", 1));
    peer.start();
    // Connecting and logging in succeed and the silence begins at the search, so the timeout has
    // to cover waiting for an answer and not just the connect.
    FaultProxy proxy(peer, {"--stall-on", "UID SEARCH"});

    FetchResult result = fetch(json::array({account("Slow", proxy.port()), account("Fast", peer.port())}),
                               kWholeHistory, 100, kShortTimeout);

    EXPECT_THAT(result.errors, ElementsAre("Slow: connection error \u2014 timed out"));
    EXPECT_THAT(subjects(result), ElementsAre("m 0"));  // from the next account
}

}  // namespace
}  // namespace quillory
