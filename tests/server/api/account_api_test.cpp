// The mailbox checks of the settings screen, through the real `server` binary against Dovecot.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>

#include "account_handlers.h"

#include "mail_peers.h"
#include "test_support.h"

namespace quillory {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Drives the login test and the folder listing over HTTP against a real mail server, and calls the
// login handler directly once for a connection that stays silent. The fixture prepares users and
// messages first, then starts the mail server, then the backend that trusts its certificate. Tests
// that rely on saved credentials store them through the config route before they ask. A failed
// login is an ordinary reply with an error type, whereas the folder route reports failure through
// its HTTP status.
const std::string kMask = "\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022";

// Every test gets its own data folder, mail server and backend. Members are destroyed in reverse
// order, so the backend goes before the mail server it talks to and before the folder it stores
// its data in.
class AccountApiTest : public ::testing::Test {
protected:
    testing::TempDir data;
    testing::TempDir files;
    testing::DovecotPeer peer;
    std::unique_ptr<testing::ServerProcess> server;

    void SetUp() override {
        peer.add_user("alice", "s3cret");
        // Dovecot refuses this user with the text Gmail uses when it wants an app password.
        std::ofstream(peer.ca_file().parent_path() / "passwd", std::ios::app)
            << "gmailish:{PLAIN}right::::::nologin reason=https://support.google.com/mail/accounts/answer/78754\n";
        // One message is enough: it is put into two folders with a blank in their names, which the
        // folder listing later has to return whole.
        auto message = files / "one.eml";
        testing::write_text(message, testing::make_message("a@example.com", "Hello",
                                                           testing::mail_date(std::chrono::system_clock::now()), "Hi"));
        peer.add_messages("alice", "Sent Messages", {message});
        peer.add_messages("alice", "Job Alerts", {message});
        peer.start();
        start_server(true);
    }

    // Can be called again within a test: the new backend takes the place of the old one on the
    // same data folder. Without the CA variable the backend has no reason to accept the test
    // server's certificate.
    void start_server(bool trust_test_ca) {
        testing::ServerProcess::Options options;
        if (trust_test_ca) options.env["QUILLORY_CA_FILE"] = peer.ca_file().string();
        server = std::make_unique<testing::ServerProcess>(data.path(), options);
        ASSERT_TRUE(server->wait_ready()) << server->stderr_text();
    }

    // Goes through the public config route, so the passwords are stored the way a client's would
    // be, and account indexes follow the order of this array.
    void save_accounts(json accounts) {
        ASSERT_EQ(server->post_json("/config", json{{"accounts", accounts}}).status, 200);
    }

    // The port is the mail server's own whatever the host, so only the host name or address
    // decides whether an account can be reached.
    json account(const std::string& address, const std::string& password, const std::string& host = "localhost") {
        return json{{"label", address},
                    {"address", address},
                    {"password", password},
                    {"imap_host", host},
                    {"imap_port", peer.port()}};
    }

    // Expects 200 for refused logins too, because the outcome is in the body. A request that fails
    // validation has to be posted directly instead.
    json test(json body) {
        auto result = server->post_json("/account/test", body);
        EXPECT_EQ(result.status, 200) << result.body;
        return result.json_body();
    }
};

TEST_F(AccountApiTest, LoginOutcomes) {
    auto port = peer.port();
    // The reply is compared as a whole, so a success must carry no further keys.
    EXPECT_EQ(test({{"address", "alice"}, {"password", "s3cret"}, {"imap_host", "localhost"}, {"imap_port", port}}),
              (json{{"success", true}}));
    // The host is empty and no saved account is named that could fill it in, so the request is
    // refused as incomplete even though address and password are given.
    EXPECT_EQ(test({{"address", " alice "}, {"password", "s3cret"}, {"imap_host", ""}}),
              (json{{"success", false},
                    {"error_type", "incomplete"},
                    {"error", "Address, password, and IMAP host are all required."}}));

    auto wrong = test({{"address", "alice"}, {"password", "nope"}, {"imap_host", "localhost"}, {"imap_port", port}});
    EXPECT_EQ(wrong["error_type"], "auth_failed");
    EXPECT_THAT(wrong["error"].get<std::string>(), HasSubstr("Authentication failed"));

    // The password is correct here. What sets this apart from a plain refusal is the link in the
    // server's reason, which must select the other error type and also reach the user in the
    // message.
    auto web = test({{"address", "gmailish"}, {"password", "right"}, {"imap_host", "localhost"}, {"imap_port", port}});
    EXPECT_EQ(web["error_type"], "app_password_required") << web;
    EXPECT_THAT(web["error"].get<std::string>(), HasSubstr("https://support.google.com/mail/accounts/answer/78754"));

    // A port picked as free has no listener, so the connection itself fails and the message must
    // name the host and port that were tried.
    int closed = testing::free_port();
    auto unreachable =
        test({{"address", "alice"}, {"password", "s3cret"}, {"imap_host", "127.0.0.1"}, {"imap_port", closed}});
    EXPECT_EQ(unreachable["error_type"], "connection_error");
    EXPECT_THAT(unreachable["error"].get<std::string>(),
                StartsWith("Could not reach 127.0.0.1:" + std::to_string(closed) + " \u2014 "));
}

TEST_F(AccountApiTest, SavedPasswordsAreUsedOnlyForTheirOwnMailbox) {
    // The first request below passes port 1 and still succeeds, which shows that the saved port is
    // used along with the saved address, host and password.
    save_accounts(json::array({account("alice", "s3cret")}));
    // The masked placeholder and an empty address stand for the saved account 0.
    EXPECT_EQ(test({{"address", ""}, {"password", kMask}, {"imap_host", ""}, {"imap_port", 1}, {"account_index", 0}}),
              (json{{"success", true}}));
    // Unsaved (-1): the bullets themselves are sent and refused.
    auto unsaved = test({{"address", "alice"},
                         {"password", kMask},
                         {"imap_host", "localhost"},
                         {"imap_port", peer.port()},
                         {"account_index", -1}});
    EXPECT_EQ(unsaved["error_type"], "auth_failed");
    // Another host typed for account 0: the saved password must not travel there.
    auto elsewhere = test({{"address", "alice"},
                           {"password", kMask},
                           {"imap_host", "127.0.0.1"},
                           {"imap_port", peer.port()},
                           {"account_index", 0}});
    EXPECT_EQ(elsewhere["error_type"], "auth_failed") << elsewhere;
    // An index past the list is an unsaved account.
    EXPECT_EQ(test({{"address", "alice"},
                    {"password", kMask},
                    {"imap_host", "localhost"},
                    {"imap_port", peer.port()},
                    {"account_index", 5}})["error_type"],
              "auth_failed");
    // A port given as text is a validation error, so it gets 422 and not an outcome with an error
    // type.
    EXPECT_EQ(server->post_json("/account/test", json{{"imap_port", "993"}}).status, 422);
}

TEST_F(AccountApiTest, AnUntrustedCertificateIsAConnectionErrorAndNoLogin) {
    // Replaces the backend from SetUp with one that was not told about the test CA.
    start_server(false);
    auto outcome =
        test({{"address", "alice"}, {"password", "s3cret"}, {"imap_host", "localhost"}, {"imap_port", peer.port()}});
    EXPECT_EQ(outcome["error_type"], "connection_error");
    EXPECT_THAT(outcome["error"].get<std::string>(), HasSubstr("certificate"));
    // The error type alone would not show how far the client went. The mail server's log must hold
    // no login by this user, so the connection ended before the credentials were accepted.
    EXPECT_THAT(peer.log_text(), ::testing::Not(HasSubstr("user=<alice>")));
}

TEST_F(AccountApiTest, AServerThatStallsDuringLoginTimesOut) {
    // The proxy passes the connection on until the LOGIN command and then stalls, so the timeout
    // is met after connecting. Its message differs from the one for a timeout while connecting.
    testing::FaultProxy proxy(peer, {"--stall-on", "LOGIN"});
    auto outcome =
        test({{"address", "alice"}, {"password", "s3cret"}, {"imap_host", "localhost"}, {"imap_port", proxy.port()}});
    EXPECT_EQ(outcome,
              (json{{"success", false},
                    {"error_type", "connection_error"},
                    {"error", "Connection timed out \u2014 check localhost:" + std::to_string(proxy.port()) + "."}}));
    EXPECT_EQ(server->get("/status").status, 200) << "the service answers again after the bound";
}

TEST_F(AccountApiTest, FolderListing) {
    // Each account stands for one result: index 0 lists its folders, 1 has no password and gives
    // 400, and 2 has a host that cannot be connected to and gives 502. Index 3 is the first one
    // past the end.
    save_accounts(
        json::array({account("alice", "s3cret"), account("nobody", ""), account("alice", "s3cret", "127.0.0.2")}));
    auto listed = server->get("/account/0/folders");
    ASSERT_EQ(listed.status, 200) << listed.body;
    EXPECT_EQ(listed.json_body(), (json{{"folders", {"INBOX", "Job Alerts", "Sent Messages"}}}));

    auto missing = server->get("/account/3/folders");
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.json_body()["detail"], "Account not found");
    // A negative index is still a number and simply finds no account, hence 404; text that is no
    // number fails validation with 422.
    EXPECT_EQ(server->get("/account/-1/folders").status, 404);
    EXPECT_EQ(server->get("/account/x/folders").status, 422);
    auto no_password = server->get("/account/1/folders");
    EXPECT_EQ(no_password.status, 400);
    EXPECT_EQ(no_password.json_body()["detail"], "Account credentials not configured");
    auto unreachable = server->get("/account/2/folders");
    EXPECT_EQ(unreachable.status, 502);
    EXPECT_THAT(unreachable.json_body()["detail"].get<std::string>(), StartsWith("Could not connect: "));
}

// A host that takes the connection but never answers: nothing ever accepts on this socket.
TEST(AccountLoginTest, AHostThatNeverAnswersTimesOutConnecting) {
    // The address is zero-initialised, so bind gets port 0 and the system picks a free port, which
    // getsockname then reads back.
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // The kernel completes the TCP handshake for a listening socket without any accept call, so
    // the client connects and then waits for bytes that do not come.
    ASSERT_EQ(listen(listener, 0), 0);
    socklen_t length = sizeof address;
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    int port = ntohs(address.sin_port);

    // Calling the handler directly lets the test pass a 300 ms limit, which the HTTP route's
    // request bodies in these tests do not set.
    auto outcome = api::handlers::test_login("alice", "s3cret", "127.0.0.1", port, std::chrono::milliseconds(300));
    // The socket has to stay open until the call has returned; closed earlier, it would turn the
    // silence into a connection error of another kind.
    close(listener);
    EXPECT_EQ(outcome, (json{{"success", false},
                             {"error_type", "connection_error"},
                             {"error", "Timed out connecting to 127.0.0.1:" + std::to_string(port) +
                                           " \u2014 check the host and port."}}));
}

}  // namespace
}  // namespace quillory
