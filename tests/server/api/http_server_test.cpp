// The local API's transport on the real `server` binary: what is refused before a body is read,
// and what a slow caller can and cannot hold.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "test_support.h"

using quillory::testing::RawConnection;
using quillory::testing::ServerProcess;
using quillory::testing::TempDir;
using Clock = std::chrono::steady_clock;

namespace {

long long milliseconds_since(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

class HttpServerTest : public ::testing::Test {
protected:
    TempDir dir;
    std::unique_ptr<ServerProcess> server;

    void SetUp() override {
        server = std::make_unique<ServerProcess>(dir.path());
        ASSERT_TRUE(server->wait_ready()) << server->stderr_text();
    }

    std::string host() const { return "Host: 127.0.0.1:" + std::to_string(server->port()) + "\r\n"; }
    std::string auth() const { return "Authorization: Bearer " + server->api_token() + "\r\n"; }
};

// Each request announces a body and holds it back: only an answer decided on the head alone
// arrives. The library would otherwise read a transfer-coded body of any length (with
// "identity", or a first header that is not "chunked", up to the connection's end), or read and
// discard an announced length it finds too large.
TEST_F(HttpServerTest, BodiesOfUnknownOrExcessiveLengthAreRefusedBeforeAnyIsRead) {
    const std::string json = "Content-Type: application/json\r\n";
    struct Case {
        const char* name;
        std::string head;
        std::string status;
    };
    const std::vector<Case> cases = {
        {"identity coding", "POST /config HTTP/1.1\r\n" + host() + auth() + json + "Transfer-Encoding: identity\r\n",
         "HTTP/1.1 411 Length Required"},
        {"two codings, identity first",
         "POST /config HTTP/1.1\r\n" + host() + auth() + json +
             "Transfer-Encoding: identity\r\nTransfer-Encoding: chunked\r\n",
         "HTTP/1.1 411 Length Required"},
        {"two codings, chunked first",
         "POST /config HTTP/1.1\r\n" + host() + auth() + json +
             "Transfer-Encoding: chunked\r\nTransfer-Encoding: identity\r\n",
         "HTTP/1.1 411 Length Required"},
        {"chunked", "POST /config HTTP/1.1\r\n" + host() + auth() + json + "Transfer-Encoding: chunked\r\n",
         "HTTP/1.1 411 Length Required"},
        {"a coding list", "POST /config HTTP/1.1\r\n" + host() + auth() + json + "Transfer-Encoding: gzip, chunked\r\n",
         "HTTP/1.1 411 Length Required"},
        {"a coding beside a length",
         "POST /config HTTP/1.1\r\n" + host() + auth() + json + "Transfer-Encoding: identity\r\nContent-Length: 5\r\n",
         "HTTP/1.1 411 Length Required"},
        {"a coding without the token", "POST /config HTTP/1.1\r\n" + host() + json + "Transfer-Encoding: identity\r\n",
         "HTTP/1.1 411 Length Required"},
        {"JSON length over 10 MB",
         "POST /config HTTP/1.1\r\n" + host() + auth() + json + "Content-Length: 20000000\r\n",
         "HTTP/1.1 413 Payload Too Large"},
        {"upload length over 26 MB",
         "POST /resume/upload HTTP/1.1\r\n" + host() + auth() +
             "Content-Type: multipart/form-data; boundary=x\r\nContent-Length: 30000000\r\n",
         "HTTP/1.1 413 Payload Too Large"},
        {"a huge length", "POST /config HTTP/1.1\r\n" + host() + auth() + json + "Content-Length: 400000000000\r\n",
         "HTTP/1.1 413 Payload Too Large"},
        {"a length past 64 bits",
         "POST /config HTTP/1.1\r\n" + host() + auth() + json + "Content-Length: 99999999999999999999999\r\n",
         "HTTP/1.1 400 Bad Request"},
        {"a length with trailing text",
         "POST /config HTTP/1.1\r\n" + host() + auth() + json + "Content-Length: 9abc\r\n", "HTTP/1.1 400 Bad Request"},
        {"two lengths",
         "POST /config HTTP/1.1\r\n" + host() + auth() + json + "Content-Length: 2\r\nContent-Length: 5000\r\n",
         "HTTP/1.1 400 Bad Request"},
        {"a length on a route without a body",
         "POST /scan/reset-seen HTTP/1.1\r\n" + host() + auth() + "Content-Length: 20000000\r\n",
         "HTTP/1.1 413 Payload Too Large"},
    };
    for (const auto& c : cases) {
        RawConnection connection(server->port());
        ASSERT_TRUE(connection.connected());
        // The head alone; the body it announces never comes.
        ASSERT_TRUE(connection.send(c.head + "\r\n")) << c.name;
        const auto asked = Clock::now();
        EXPECT_EQ(RawConnection::status_line(connection.read_answer(3000)), c.status) << c.name;
        EXPECT_LT(milliseconds_since(asked), 2500) << c.name;
    }
    EXPECT_EQ(server->get("/config").json_body()["scan"]["hours_back"], 48) << "nothing was saved, the service lives";
}

// A body with no Content-Length is no body (RFC 9112): the request is answered as sent without
// one, and the bytes behind it are never read as its body.
TEST_F(HttpServerTest, BytesAfterAHeadWithoutLengthAreNotItsBody) {
    RawConnection connection(server->port());
    ASSERT_TRUE(connection.send("POST /email/u1/flag HTTP/1.1\r\n" + host() + auth() +
                                "Content-Type: application/json\r\n\r\n{\"flag\": \"applied\"}"));
    const std::string answer = connection.read_answer(3000);
    EXPECT_EQ(RawConnection::status_line(answer), "HTTP/1.1 422 Unprocessable Entity") << answer;
    EXPECT_EQ(server->get("/email/flags").json_body()["flags"], quillory::json::object());
}

// Callers that trickle their request a byte at a time hold one worker each, for at most the
// request deadline, however steadily the bytes come; the others keep serving everyone else.
TEST_F(HttpServerTest, SlowCallersAreCutAtTheDeadlineAndHoldNobodyElse) {
    constexpr int kSlowCallers = 3;  // one worker fewer than the server has
    const std::string head = "GET /status HTTP/1.1\r\n" + host() + "X-Slow: ";
    std::vector<std::unique_ptr<RawConnection>> slow;
    for (int i = 0; i < kSlowCallers; ++i) {
        slow.push_back(std::make_unique<RawConnection>(server->port()));
        ASSERT_TRUE(slow.back()->send(head));
    }
    const auto opened = Clock::now();
    std::atomic<bool> done{false};
    std::vector<long long> cut_after(kSlowCallers, -1);
    std::thread trickle([&] {
        // A byte a second to each, for longer than any read time-out would wait between bytes.
        while (!done && milliseconds_since(opened) < 20000) {
            for (int i = 0; i < kSlowCallers; ++i)
                if (cut_after[i] < 0 && !slow[i]->send("a")) cut_after[i] = milliseconds_since(opened);
            std::this_thread::sleep_for(std::chrono::seconds(1));
        }
    });

    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    for (const char* path : {"/status", "/auth/proof?nonce=AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"}) {
        const auto asked = Clock::now();
        EXPECT_EQ(server->get(path).status, 200) << path;
        EXPECT_LT(milliseconds_since(asked), 2000) << path << " waited for the slow callers";
    }

    // The server ends each slow request at its deadline (10 s) even though its bytes keep coming.
    for (int i = 0; i < kSlowCallers; ++i) {
        const auto left = 16000 - milliseconds_since(opened);
        EXPECT_TRUE(slow[i]->closed_within(static_cast<int>(std::max<long long>(left, 0)))) << "caller " << i;
        EXPECT_GE(milliseconds_since(opened), 9000) << "caller " << i << " cut before the deadline";
    }
    done = true;
    trickle.join();
    EXPECT_EQ(server->get("/status").status, 200);
}

}  // namespace
