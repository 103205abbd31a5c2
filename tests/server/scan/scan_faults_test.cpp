// Faults injected under a whole scan: the mail server, the model and the job pages misbehave, and
// every scan still ends as specified, telling the user what happened.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <thread>

#include "engine/store/config_manager.h"
#include "engine/store/state_manager.h"
#include "mail_peers.h"
#include "mock_anthropic.h"
#include "scan/scan_run.h"

namespace quillory {
namespace {

using namespace std::chrono;
using testing::answer_with_json;
using ::testing::HasSubstr;

// Each test calls run_scan in this process while one of its peers misbehaves: a proxy before the
// mail server, the mocked model or the job pages. The same three mails serve every case, because
// run() clears the seen marks before it scans. Settings reach the scan through environment
// variables and the saved configuration, and results come back through the state snapshot and the
// stored run. The time-outs set in run() must stay shorter than the delays the peers impose, or
// the slow cases would simply succeed.
const std::string kThreeInterviews = "Done \u2014 3 relevant email(s): 3 interview(s), 0 listing(s), 0 rejection(s).";
// Also the closing line when the mail server could not be used: no mail was obtained, and the
// reason stands in the error instead.
const std::string kNothingNew = "Done \u2014 no new emails found.";

json classification(const std::string& category, json jobs = json::array()) {
    return json{{"category", category}, {"priority", 2},        {"summary", "s"},         {"action", "a"},
                {"salary_ok", true},    {"resume_match", true}, {"jobs", std::move(jobs)}};
}

// Job pages that misbehave: /hang never answers in time, /loop redirects forever, /huge is 50 MB.
class BadPages {
public:
    BadPages() {
        m_server.Get("/hang", [](const httplib::Request&, httplib::Response& res) {
            // Three seconds is well over the one-second page time-out in run().
            std::this_thread::sleep_for(seconds(3));
            res.set_content("late", "text/html");
        });
        m_server.Get(R"(/loop/(\d+))", [this](const httplib::Request& req, httplib::Response& res) {
            // Each hop leads to a new address, /loop/0 to /loop/1 to /loop/2, so remembering
            // visited addresses would not end the chain; it takes a limit on hops or time.
            res.set_redirect(url("/loop/" + std::to_string(std::stoi(req.matches[1].str()) + 1)));
        });
        m_server.Get("/huge", [](const httplib::Request&, httplib::Response& res) {
            // The declared length is 52,428,800 bytes, produced piece by piece from one shared 64
            // KiB block, so the test itself does not hold the page in memory. min() keeps a piece
            // from exceeding what is still asked for.
            res.set_content_provider(50 * 1024 * 1024, "text/html",
                                     [](size_t offset, size_t length, httplib::DataSink& sink) {
                                         static const std::string chunk(64 * 1024, 'a');
                                         sink.write(chunk.data(), std::min(length, chunk.size()));
                                         return true;
                                     });
        });
        m_port = m_server.bind_to_any_port("127.0.0.1");
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
    }
    ~BadPages() {
        m_server.stop();
        // The wait can include a /hang handler that is still asleep.
        m_thread.join();
    }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(m_port) + path; }

private:
    httplib::Server m_server;
    int m_port = 0;
    std::thread m_thread;
};

// Members are initialised in this order, and several overrides read an earlier one: data_dir needs
// data, base_url needs mock and ca needs peer. Moving an override above its source would read an
// object not yet constructed.
class ScanFaultsTest : public ::testing::Test {
protected:
    testing::TempDir data;
    testing::TempDir files;
    testing::ScopedEnv data_dir{"QUILLORY_DATA_DIR", data.path().string()};
    testing::ScopedEnv no_key{"ANTHROPIC_API_KEY", std::nullopt};
    testing::DovecotPeer peer;
    testing::MockAnthropic mock;
    testing::ScopedEnv base_url{"ANTHROPIC_BASE_URL", mock.base_url()};
    testing::ScopedEnv ca{"QUILLORY_CA_FILE", peer.ca_file().string()};
    testing::ScopedPageHelper page_helper;
    testing::ScopedEnv allow{"QUILLORY_FETCH_ALLOW_HOSTS", "127.0.0.1"};
    BadPages pages;
    scan::ScanState state;

    void SetUp() override {
        state_manager::set_data_folder((data / "db").string());
        peer.add_user("alice", "s3cret");
        std::vector<std::filesystem::path> messages;
        for (int i = 1; i <= 3; ++i) {
            auto file = files / (std::to_string(i) + ".eml");
            // Each mail carries all three bad links, since the scan keeps only job links that the
            // mail itself contains. The default answer set below names no jobs, so the pages come
            // into play only in the test that replaces it.
            testing::write_text(file, testing::make_message("r@example.com", "Message " + std::to_string(i),
                                                            testing::mail_date(system_clock::now() - minutes(i)),
                                                            "Hi, see " + pages.url("/hang") + " " +
                                                                pages.url("/loop/0") + " " + pages.url("/huge")));
            messages.push_back(file);
        }
        peer.add_messages("alice", "INBOX", messages);
        peer.start();
        mock.set_default(answer_with_json(classification("INTERVIEW_REQUEST")));
    }
    // The folder setting is global and outlives the fixture, while the temporary directory behind
    // it does not.
    void TearDown() override { state_manager::set_data_folder(""); }

    // Takes the port so that a test can point the account at a proxy or straight at the peer. It
    // builds on the defaults each time, so nothing from a previous case carries over.
    void configure(int port) {
        auto config = config_manager::defaults();
        config["anthropic_api_key"] = "sk-test";
        config["accounts"] = json::array({json{{"label", "Work"},
                                               {"address", "alice"},
                                               {"password", "s3cret"},
                                               {"imap_host", "localhost"},
                                               {"imap_port", port}}});
        auto resume = files / "cv.pdf";
        testing::write_text(resume, testing::make_pdf({"Jane Doe, C++"}));
        config["resumes"] = json::array({json{{"label", "CV"}, {"path", resume.string()}, {"active", true}}});
        config_manager::save(config);
    }

    scan::ScanState::Snapshot run() {
        // Without this, the second case would find the three mails already seen and report nothing
        // new.
        state_manager::reset_seen_emails();
        EXPECT_TRUE(state.try_start());
        scan::ScanOptions options;
        options.imap_timeout = seconds(2);
        options.page_timeout = seconds(1);
        options.page_pause = milliseconds(0);
        // Two waits allow three attempts per request, which is why the model cases that must
        // exhaust them queue three failures.
        options.retry.waits = {milliseconds(1), milliseconds(1)};
        options.retry.longest_server_wait = milliseconds(20);
        options.retry.request_timeout = seconds(1);
        scan::run_scan(state, options);
        auto end = state.snapshot();
        EXPECT_FALSE(end.running);
        return end;
    }
};

TEST_F(ScanFaultsTest, MailServerFaults) {
    struct Case {
        const char* name;
        std::vector<std::string> faults;
        std::string progress;
        std::optional<std::string> error;  // a prefix of the error; none means no error
    };
    // A fault that strikes once must be overcome by reconnecting, so all three mails arrive; one
    // that strikes at every attempt must end in an error. A repeated drop at SEARCH comes after a
    // successful login and has a message of its own.
    std::vector<Case> cases = {
        {"drop at the greeting", {"--drop-after-bytes", "1"}, kNothingNew, "Work: connection error \u2014 "},
        {"drop at every LOGIN", {"--drop-on", "LOGIN"}, kNothingNew, "Work: connection error \u2014 "},
        {"drop once at SELECT", {"--drop-on", "SELECT", "--drop-occurrences", "1"}, kThreeInterviews, std::nullopt},
        {"drop at every SEARCH",
         {"--drop-on", "SEARCH"},
         kNothingNew,
         "Work: connection kept dropping \u2014 check ZOHO IMAP settings or try again."},
        {"drop once mid-FETCH", {"--drop-on", "FETCH", "--drop-occurrences", "1"}, kThreeInterviews, std::nullopt},
        {"stall beyond the time-out", {"--stall-on", "SEARCH"}, kNothingNew, "Work: connection error \u2014 "},
    };
    for (auto& c : cases) {
        // Each case gets a fresh proxy before the same peer, and configure() has to follow because
        // the account needs that proxy's port.
        testing::FaultProxy proxy(peer, c.faults);
        configure(proxy.port());
        auto end = run();
        EXPECT_EQ(end.progress, c.progress) << c.name;
        if (c.error) {
            // Fatal, because the next line dereferences the optional.
            ASSERT_TRUE(end.error) << c.name;
            EXPECT_EQ(end.error->rfind(*c.error, 0), 0u) << c.name << ": " << *end.error;
        } else {
            EXPECT_EQ(end.error, std::nullopt) << c.name << ": " << end.error.value_or("");
        }
    }
}

TEST_F(ScanFaultsTest, ModelFaults) {
    configure(peer.port());
    struct Case {
        const char* name;
        json queue;
        size_t interviews;  // of the three emails; the rest end in irrelevant with a fallback
        std::string fallback_summary_prefix;
    };
    const json ok = answer_with_json(classification("INTERVIEW_REQUEST"));
    // Queued replies are used before the default one. Three overloads use up one mail's three
    // attempts, leaving two interviews and one fallback, while a single 429 is retried and all
    // three succeed. The garbage case queues one reply only: an answer that arrives but cannot be
    // parsed is not asked for again, or the default would have made it three interviews.
    std::vector<Case> cases = {
        {"429 with retry-after, then an answer", json::array({json{{"preset", "rate_limited"}}, ok}), 3, ""},
        {"500, then an answer", json::array({json{{"preset", "server_error"}}, ok}), 3, ""},
        {"529 three times",
         json::array({json{{"preset", "overloaded"}}, json{{"preset", "overloaded"}}, json{{"preset", "overloaded"}}}),
         2, "Classification error: "},
        {"hang beyond the request time-out",
         json::array({json{{"hang", true}, {"hang_ms", 3000}}, json{{"hang", true}, {"hang_ms", 3000}},
                      json{{"hang", true}, {"hang_ms", 3000}}}),
         2, "Classification error: "},
        {"garbage body", json::array({json{{"text", "I would rather not answer in JSON."}}}), 2,
         "Could not parse AI response"},
        {"truncated body",
         json::array(
             {json{{"raw_body", "{\"content\": [{\"type\": \"text\", \"te"}, {"content_type", "application/json"}},
              json{{"raw_body", "{\"id\": \"x\""}, {"content_type", "application/json"}},
              json{{"raw_body", "<html>502 Bad Gateway</html>"}, {"content_type", "text/html"}, {"status", 502}}}),
         2, "Classification error: "},
    };
    for (auto& c : cases) {
        // The mock is cleared before the default and the queue are loaded, so replies left from
        // one case cannot leak into the next.
        mock.reset();
        mock.set_default(ok);
        mock.enqueue(c.queue);
        auto end = run();
        // A model failure is confined to its mail: the scan reports no error, and the mail is
        // filed as irrelevant with a summary that says why.
        EXPECT_EQ(end.error, std::nullopt) << c.name;
        auto results = state_manager::get_latest_run()["results"];
        EXPECT_EQ(results["interviews"].size(), c.interviews) << c.name << ": " << end.progress;
        if (!c.fallback_summary_prefix.empty()) {
            ASSERT_EQ(results["irrelevant"].size(), 1u) << c.name;
            auto summary = results["irrelevant"][0]["classification"]["summary"].get<std::string>();
            EXPECT_EQ(summary.rfind(c.fallback_summary_prefix, 0), 0u) << c.name << ": " << summary;
        }
    }
}

TEST_F(ScanFaultsTest, JobPagesThatHangLoopOrFlood) {
    configure(peer.port());
    // These addresses must match the ones SetUp writes into the mails, or the scan would drop them
    // and fetch nothing.
    json jobs = json::array({json{{"title", "A"}, {"company", "Hang"}, {"link", pages.url("/hang")}},
                             json{{"title", "B"}, {"company", "Loop"}, {"link", pages.url("/loop/0")}},
                             json{{"title", "C"}, {"company", "Huge"}, {"link", pages.url("/huge")}}});
    mock.set_default(answer_with_json(classification("JOB_LISTING", jobs)));
    auto end = run();
    EXPECT_EQ(end.error, std::nullopt);
    EXPECT_EQ(end.progress, "Done \u2014 3 relevant email(s): 0 interview(s), 3 listing(s), 0 rejection(s).");
    auto listing = state_manager::get_latest_run()["results"]["job_listings"][0];
    // Hang and Loop must not count as fetched, and a missing flag reads as false. Huge may go
    // either way, as long as the scan ends.
    for (auto& job : listing["classification"]["jobs"])
        EXPECT_FALSE(job.value("jd_fetched", false) && job["company"] != "Huge") << job;
}

}  // namespace
}  // namespace quillory
