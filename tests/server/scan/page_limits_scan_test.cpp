// The real backend scans mail whose job pages are generated hostile shapes: its own peak memory stays
// where an ordinary scan left it, no helper process outlives its page, and the scan goes on to the
// ordinary page listed after them.
#include <gtest/gtest.h>
#include <httplib.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <thread>

#include "mail_peers.h"
#include "mock_anthropic.h"
#include "page_shapes.h"
#include "test_support.h"

namespace quillory {
namespace {

using namespace std::chrono;
using testing::answer_with_json;

// Two scans run in a separately started backend: the first, over one ordinary page, sets a memory
// baseline, and the second, over generated pages followed by an ordinary one, is measured against
// it. Mail comes from a Dovecot peer, model answers from a mock and pages from an HTTP server on
// loopback. The links written into a mail and the jobs in the mock's answer have to agree, because
// the scan takes its jobs from the answer. Memory and child processes are read from Linux's /proc.
constexpr int kHostilePages = 8;
// What a scan of eight megabyte pages may add to the backend's peak: their downloads and copies.
constexpr size_t kGrowthAllowanceKb = 48 * 1024;

// A field of /proc/<pid>/status in kB.
size_t status_kb(pid_t pid, const std::string& field) {
    // A line such as `VmHWM:   51200 kB` gives 51200: stoul skips the blanks before the number and
    // stops at the unit. A process that is gone, or a field it lacks, gives 0, so a caller must
    // rule out 0 before comparing sizes.
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field + ":", 0) == 0) return std::stoul(line.substr(field.size() + 1));
    return 0;
}

// Processes whose parent is `pid`, zombies included.
std::vector<pid_t> children_of(pid_t pid) {
    std::vector<pid_t> children;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::string name = entry.path().filename();
        // Processes have purely numeric names here; entries like `self` or `meminfo` are passed
        // over.
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        // The command name stands in parentheses and may itself hold blanks or `)`, so parsing
        // starts after the last one. From `812 (a) b) S 700 ...` there remains `S 700 ...`, which
        // gives parent 700. A process that ended since the directory was listed reads as empty
        // text and is skipped.
        size_t after_name = text.rfind(')');
        if (after_name == std::string::npos) continue;
        std::istringstream fields(text.substr(after_name + 2));
        std::string state;
        pid_t parent = 0;
        fields >> state >> parent;
        if (parent == pid) children.push_back(std::stoi(name));
    }
    return children;
}

// Job pages on loopback: /hostile/<n> from the generator, /ordinary/<n> an ordinary posting.
class PageSite {
public:
    explicit PageSite(std::vector<testing::PageShapes::Page> hostile) : m_hostile(std::move(hostile)) {
        m_server.Get(R"(/hostile/(\d+))", [this](const httplib::Request& req, httplib::Response& res) {
            res.set_content(m_hostile.at(std::stoul(req.matches[1].str())).html, "text/html; charset=utf-8");
        });
        m_server.Get(R"(/ordinary/(\d+))", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(
                "<html><body><main><p>" + testing::PageShapes::readable_text() + "</p></main></body></html>",
                "text/html; charset=utf-8");
        });
        m_server.set_keep_alive_timeout(0);
        // Binding before the thread starts fixes the port, so url() is usable once the constructor
        // returns.
        m_port = m_server.bind_to_any_port("127.0.0.1");
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
    }
    ~PageSite() {
        // stop() makes listen_after_bind() return, which lets join() finish; destroying a thread
        // that is still joinable would terminate the process.
        m_server.stop();
        m_thread.join();
    }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(m_port) + path; }

private:
    std::vector<testing::PageShapes::Page> m_hostile;
    httplib::Server m_server;
    int m_port = 0;
    std::thread m_thread;
};

std::vector<testing::PageShapes::Page> generated_pages(uint64_t seed) {
    // One generator serves the whole loop: made anew for each page, it would start from the same
    // seed every time. The size passed, 1 << 20, is 1,048,576.
    testing::PageShapes shapes(seed);
    std::vector<testing::PageShapes::Page> pages;
    for (int i = 0; i < kHostilePages; ++i) pages.push_back(shapes.next(1 << 20));
    return pages;
}

json listing(const std::vector<std::pair<std::string, std::string>>& jobs) {
    json list = json::array();
    for (const auto& [company, link] : jobs)
        list.push_back(json{{"title", "Engineer"}, {"company", company}, {"link", link}});
    return json{{"category", "JOB_LISTING"}, {"priority", 2},        {"summary", "s"}, {"action", "a"},
                {"salary_ok", true},         {"resume_match", true}, {"jobs", list}};
}

// Declaration order matters: hostile is generated from seed, site takes a copy of hostile, and
// server comes last so that it is destroyed first, while the peers it talks to still exist.
class PageLimitsScanTest : public ::testing::Test {
protected:
    const uint64_t seed = testing::page_shapes_seed();
    testing::TempDir data;
    testing::TempDir files;
    testing::DovecotPeer peer;
    testing::MockAnthropic mock;
    std::vector<testing::PageShapes::Page> hostile = generated_pages(seed);
    PageSite site{hostile};
    std::unique_ptr<testing::ServerProcess> server;

    void SetUp() override {
        std::cout << "page shapes seed " << seed << " (QUILLORY_PAGE_SHAPES_SEED replays it)" << std::endl;
        peer.add_user("alice", "s3cret");
        deliver("Warm-up listing", {site.url("/ordinary/0")});
        peer.start();

        std::vector<std::pair<std::string, std::string>> jobs;
        for (int i = 0; i < kHostilePages; ++i)
            jobs.emplace_back("Hostile " + std::to_string(i), site.url("/hostile/" + std::to_string(i)));
        jobs.emplace_back("Ordinary", site.url("/ordinary/1"));
        // One set of rules covers both scans: the mails are told apart by subject, grading
        // requests by their text. The ordinary job is last in its answer, where the test looks for
        // it with back().
        mock.set_rules(json::array({
            json{{"match", {{"user_contains", "Compare this job description"}}},
                 {"answer", answer_with_json(json{{"resume_match", true}, {"match_score", 4}, {"match_notes", "ok"}})}},
            json{{"match", {{"subject_contains", "Warm-up"}}},
                 {"answer", answer_with_json(listing({{"Warm-up", site.url("/ordinary/0")}}))}},
            json{{"match", {{"subject_contains", "Hostile"}}}, {"answer", answer_with_json(listing(jobs))}},
        }));

        // A small quarantine in sanitizer builds, so freed memory does not count as held.
        const char* sanitizer = std::getenv("ASAN_OPTIONS");
        // Options the caller set are kept and the quarantine size goes last, where it overrides an
        // earlier value. With the variable unset the result is `:quarantine_size_mb=4`.
        std::string sanitizer_options = std::string(sanitizer ? sanitizer : "") + ":quarantine_size_mb=4";
        server = std::make_unique<testing::ServerProcess>(
            data.path(), testing::ServerProcess::Options{{},
                                                         {{"ANTHROPIC_BASE_URL", mock.base_url()},
                                                          {"QUILLORY_CA_FILE", peer.ca_file().string()},
                                                          {"QUILLORY_FETCH_ALLOW_HOSTS", "127.0.0.1"},
                                                          {"ASAN_OPTIONS", sanitizer_options}},
                                                         true});
        ASSERT_TRUE(server->wait_ready()) << server->stderr_text();
        ASSERT_EQ(server
                      ->post_json("/config", json{{"anthropic_api_key", "sk-test"},
                                                  {"accounts", json::array({json{{"label", "Work"},
                                                                                 {"address", "alice"},
                                                                                 {"password", "s3cret"},
                                                                                 {"imap_host", "localhost"},
                                                                                 {"imap_port", peer.port()}}})}})
                      .status,
                  200);
        // A scan without a usable resume stops with an error, so one is uploaded first and then
        // registered under the path the upload returned.
        auto upload = server->post_file("/resume/upload", "file", "cv.pdf", testing::make_pdf({"Jane Doe, C++"}));
        ASSERT_EQ(server->post_json("/resumes/add", json{{"label", "CV"}, {"path", upload.json_body()["path"]}}).status,
                  200);
    }

    // The subject doubles as the file name, so each delivery needs its own. The date lies a minute
    // back, which keeps the mail out of the future.
    void deliver(const std::string& subject, const std::vector<std::string>& links) {
        std::string body = "Openings:";
        for (const auto& link : links) body += "\n" + link;
        auto file = files / (subject + ".eml");
        testing::write_text(file, testing::make_message("r@example.com", subject,
                                                        testing::mail_date(system_clock::now() - minutes(1)), body));
        peer.add_messages("alice", "INBOX", {file});
    }

    json scan() {
        EXPECT_EQ(server->post("/scan", "", "").status, 200);
        // Polls every 100 ms and gives up after 1200 rounds, about two minutes plus the time of
        // the requests, returning null.
        for (int i = 0; i < 1200; ++i) {
            auto state = server->get("/scan/status").json_body();
            if (!state["running"].get<bool>()) return state;
            std::this_thread::sleep_for(milliseconds(100));
        }
        return json();
    }

    // Looks at the first listing alone, which is enough because each scan here has one new mail.
    // Without a listing it returns an empty array, which fails the size check in the test.
    json jobs_of_latest_run() {
        auto listings = server->get("/results/latest").json_body()["run"]["results"]["job_listings"];
        return listings.empty() ? json::array() : listings[0]["classification"]["jobs"];
    }
};

TEST_F(PageLimitsScanTest, HostilePagesLeaveTheBackendsMemoryAloneAndTheScanGoesOn) {
    auto warm = scan();
    ASSERT_EQ(warm["error"], nullptr) << warm;
    ASSERT_EQ(jobs_of_latest_run()[0]["jd_fetched"], true) << "an ordinary page is read: " << warm;
    // VmHWM is the peak resident size and does not fall when memory is freed, so the warm-up scan
    // has to run first to take in the one-time costs. With 120,000 kB here, the second scan may
    // end at 169,152 kB at most.
    const size_t before_kb = status_kb(server->pid(), "VmHWM");
    ASSERT_GT(before_kb, 0u);

    std::vector<std::string> links;
    for (int i = 0; i < kHostilePages; ++i) links.push_back(site.url("/hostile/" + std::to_string(i)));
    links.push_back(site.url("/ordinary/1"));
    deliver("Hostile listing", links);
    const auto begin = steady_clock::now();
    auto end = scan();
    const auto took = duration_cast<milliseconds>(steady_clock::now() - begin);
    const size_t after_kb = status_kb(server->pid(), "VmHWM");
    for (int i = 0; i < kHostilePages; ++i) std::cout << "page " << i << ": " << hostile[i].description << std::endl;
    std::cout << "backend peak " << before_kb / 1024 << " MB before, " << after_kb / 1024 << " MB after; scan "
              << took.count() << " ms" << std::endl;

    SCOPED_TRACE("seed " + std::to_string(seed));
    EXPECT_EQ(end["error"], nullptr) << end;
    auto jobs = jobs_of_latest_run();
    // Eight generated pages and the ordinary one make nine jobs. The check is fatal because back()
    // below needs a non-empty array.
    ASSERT_EQ(jobs.size(), static_cast<size_t>(kHostilePages + 1)) << jobs;
    EXPECT_EQ(jobs.back()["company"], "Ordinary");
    EXPECT_EQ(jobs.back()["jd_fetched"], true) << "the scan reads the page after the hostile ones";
    EXPECT_LE(after_kb, before_kb + kGrowthAllowanceKb);
    EXPECT_LT(took, seconds(kHostilePages * 2 + 20)) << "each page waited for two seconds at most";
    // A helper that has exited but was not waited for still has an entry in /proc and fails this
    // check too.
    EXPECT_TRUE(children_of(server->pid()).empty()) << "every helper was reaped";
}

}  // namespace
}  // namespace quillory
