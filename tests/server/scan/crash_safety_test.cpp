// The backend killed with SIGKILL at random moments must never lose or corrupt what it stored.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>

#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <random>
#include <set>
#include <thread>

#include "job_pages.h"
#include "mail_peers.h"
#include "mock_anthropic.h"
#include "test_support.h"

namespace quillory {
namespace {

using namespace std::chrono;

// Rounds per test, each with a fresh backend on the same data.
constexpr int kKills = 20;
// The scan test ends by expecting exactly this many seen marks.
constexpr int kMessages = 24;

// Gives the first column of the first row, or an empty string if the statement cannot be prepared
// or has no row. A failed integrity query therefore never reads as "ok".
std::string query_one(sqlite3* db, const char* sql) {
    sqlite3_stmt* stmt = nullptr;
    std::string value;
    if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW)
        value = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
    // Also runs after a failed prepare, where the statement is still null; SQLite accepts that.
    sqlite3_finalize(stmt);
    return value;
}

// What one look at the database found. If it could not be opened, all members stay empty, and the
// empty integrity text fails the consistency check.
struct Stored {
    std::string integrity;
    std::set<std::string> seen;
    std::multiset<std::string> in_runs;  // every uid of every stored run, repeats kept
};

Stored read_database(const std::filesystem::path& file) {
    Stored stored;
    sqlite3* db = nullptr;
    // Read-only, so the check cannot create a missing database and then find it in order.
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) return stored;
    stored.integrity = query_one(db, "PRAGMA integrity_check");
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, "SELECT uid FROM scanned_emails", -1, &stmt, nullptr);
    while (sqlite3_step(stmt) == SQLITE_ROW)
        stored.seen.insert(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
    sqlite3_finalize(stmt);
    sqlite3_prepare_v2(db, "SELECT results_json FROM scan_runs", -1, &stmt, nullptr);
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        // Each run stores an object that maps a group to a list of emails. Torn JSON makes parse
        // throw, which fails the test.
        auto results = json::parse(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
        for (auto& [group, emails] : results.items())
            for (auto& email : emails) stored.in_runs.insert(email["uid"].get<std::string>());
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return stored;
}

// The data directory, the mailbox and the mock services belong to the fixture, so they outlive
// each killed backend and the next one continues from what was left on disk.
class CrashSafetyTest : public ::testing::Test {
protected:
    testing::TempDir data;
    testing::TempDir files;
    testing::DovecotPeer peer;
    testing::MockAnthropic mock;
    testing::JobPages pages;
    std::mt19937 random{kill_moment_seed()};

    // The kill moments are random; the seed is printed so that a failing run can be replayed with
    // QUILLORY_CRASH_SEED=<seed>.
    static std::uint32_t kill_moment_seed() {
        const char* given = std::getenv("QUILLORY_CRASH_SEED");
        // An empty variable counts as unset, and text that is not a number gives seed 0.
        const std::uint32_t seed =
            given && *given ? static_cast<std::uint32_t>(std::strtoul(given, nullptr, 10)) : std::random_device{}();
        std::cout << "[crash safety] QUILLORY_CRASH_SEED=" << seed << std::endl;
        return seed;
    }

    testing::ServerProcess::Options options() {
        // Passed to every backend a test starts, so a restarted one meets the same services as the
        // one killed before it.
        return {{},
                {{"ANTHROPIC_BASE_URL", mock.base_url()},
                 {"QUILLORY_CA_FILE", peer.ca_file().string()},
                 {"QUILLORY_FETCH_ALLOW_HOSTS", "127.0.0.1"},
                 // Secrets in the owner-only file: a kill must not leave a keyring item half-written either.
                 {"DBUS_SESSION_BUS_ADDRESS", std::nullopt}},
                true};
    }

    void SetUp() override {
        peer.add_user("alice", "s3cret");
        std::vector<std::filesystem::path> messages;
        for (int i = 0; i < kMessages; ++i) {
            auto file = files / ("m" + std::to_string(i) + ".eml");
            // The messages are 1 to 24 minutes old and share three job pages, eight messages to a
            // page.
            testing::write_text(file, testing::make_message("r@example.com", "Posting " + std::to_string(i),
                                                            testing::mail_date(system_clock::now() - minutes(i + 1)),
                                                            "See " + pages.url(i % 3)));
            messages.push_back(file);
        }
        peer.add_messages("alice", "INBOX", messages);
        peer.start();
        // Slow enough answers that a kill lands in every stage: fetch, classification, pages, grading, storing.
        mock.set_rules(json::array({
            json{{"match", {{"user_contains", "Compare this job description"}}},
                 {"answer", json{{"json", {{"resume_match", true}, {"match_score", 4}, {"match_notes", "ok"}}},
                                 {"delay_ms", 15}}}},
            json{{"match", json::object()},
                 {"answer",
                  json{{"json",
                        {{"category", "JOB_LISTING"},
                         {"priority", 2},
                         {"summary", "s"},
                         {"action", "a"},
                         {"salary_ok", true},
                         {"resume_match", true},
                         {"jobs", json::array({json{{"title", "Dev"}, {"company", "Acme"}, {"link", pages.url(1)}}})}}},
                       {"delay_ms", 25}}}},
        }));
        // This backend only stores the configuration and the resume. It goes out of scope with
        // SetUp, and the tests start their own on the same directory.
        testing::ServerProcess server(data.path(), options());
        ASSERT_TRUE(server.wait_ready()) << server.stderr_text();
        ASSERT_EQ(server
                      .post_json("/config", json{{"anthropic_api_key", "sk-test"},
                                                 {"accounts", json::array({json{{"label", "Work"},
                                                                                {"address", "alice"},
                                                                                {"password", "s3cret"},
                                                                                {"imap_host", "localhost"},
                                                                                {"imap_port", peer.port()}}})}})
                      .status,
                  200);
        auto upload = server.post_file("/resume/upload", "file", "cv.pdf", testing::make_pdf({"Jane Doe, C++"}));
        ASSERT_EQ(server.post_json("/resumes/add", json{{"label", "CV"}, {"path", upload.json_body()["path"]}}).status,
                  200);
    }

    void expect_consistent(const Stored& stored, const std::string& when) {
        EXPECT_EQ(stored.integrity, "ok") << when;
        std::set<std::string> run_uids(stored.in_runs.begin(), stored.in_runs.end());
        // The set drops repeats and the multiset keeps them: uids 1, 2, 2 give sizes 2 and 3.
        EXPECT_EQ(run_uids.size(), stored.in_runs.size()) << when << ": an email was stored in two runs";
        // Both directions matter. A mark without a stored result is an email lost for good,
        // because later scans pass over it; a result without a mark would be scanned and stored
        // again.
        EXPECT_EQ(stored.seen, run_uids) << when << ": seen marks and stored runs disagree";
    }
};

TEST_F(CrashSafetyTest, KilledScansLoseNothingAndRepeatNothing) {
    auto db = data / "Quillory.db";
    int killed_while_running = 0;
    for (int i = 0; i < kKills; ++i) {
        testing::ServerProcess server(data.path(), options());
        ASSERT_TRUE(server.wait_ready()) << server.stderr_text();
        ASSERT_EQ(server.post("/scan", "", "").status, 200);
        // From an immediate kill up to nearly a second into the scan.
        std::this_thread::sleep_for(milliseconds(std::uniform_int_distribution<int>(0, 900)(random)));
        // Asked just before the kill, so it counts the rounds in which a scan was really
        // interrupted.
        if (server.get("/scan/status").json_body().value("running", false)) ++killed_while_running;
        // SIGKILL cannot be caught, so the backend gets no chance to finish a write or tidy up.
        server.stop(SIGKILL);
        expect_consistent(read_database(db), "after kill " + std::to_string(i));
    }
    // At least 11 of the 20 kills must hit a running scan; otherwise the checks above would prove
    // little.
    EXPECT_GT(killed_while_running, kKills / 2) << "the kills should land inside scans";

    // Scans left to finish take up exactly what was never stored, until nothing is new.
    testing::ServerProcess server(data.path(), options());
    ASSERT_TRUE(server.wait_ready());
    // One scan may not take up everything, so scans repeat until one reports nothing new, at most
    // ten times.
    for (int round = 0; round < 10; ++round) {
        ASSERT_EQ(server.post("/scan", "", "").status, 200);
        json state;
        // Up to 600 waits of 50 ms, about 30 seconds for each scan.
        for (int wait = 0; wait < 600; ++wait) {
            state = server.get("/scan/status").json_body();
            if (!state["running"].get<bool>()) break;
            std::this_thread::sleep_for(milliseconds(50));
        }
        ASSERT_TRUE(state["error"].is_null()) << state;
        if (state["progress"] == "Done \u2014 no new emails found.") break;
    }
    auto stored = read_database(db);
    expect_consistent(stored, "at the end");
    // Together with the consistency check this means that each message is in exactly one run,
    // however often its scan was killed.
    EXPECT_EQ(stored.seen.size(), static_cast<size_t>(kMessages));
}

TEST_F(CrashSafetyTest, KilledConfigurationSavesLeaveAWholeDocument) {
    // Collects the values that survived the kills, to show at the end that the file really kept
    // changing.
    std::set<std::string> cities;
    for (int i = 0; i < kKills; ++i) {
        testing::ServerProcess server(data.path(), options());
        ASSERT_TRUE(server.wait_ready());
        std::atomic<bool> stop{false};
        std::atomic<int> saved{0};
        std::thread writer([&] {
            for (int k = 0; !stop; ++k) {
                auto city = "City-" + std::to_string(i) + "-" + std::to_string(k);
                // One request writes the same value into two separate fields, so a file mixed from
                // two saves shows as a difference between them.
                if (server.post_json("/config", json{{"location", {{"city", city}}}, {"theme_mode", city}}).status ==
                    200)
                    ++saved;
            }
        });
        // The kill lands among saves, however slowly a loaded machine lets the first one through.
        for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
             saved == 0 && std::chrono::steady_clock::now() < deadline;)
            std::this_thread::sleep_for(milliseconds(5));
        std::this_thread::sleep_for(milliseconds(std::uniform_int_distribution<int>(0, 180)(random)));
        // Killed before the writer is told to stop, so that saves are still being sent when the
        // process dies.
        server.stop(SIGKILL);
        stop = true;
        // The writer uses the server and the counters of this round, so it must end before they go
        // out of scope. The assertions come later because leaving the scope with a joinable thread
        // would terminate the test program.
        writer.join();
        ASSERT_GT(saved.load(), 0) << "no save answered before kill " << i;
        // Text that does not parse comes back as something other than an object, so a torn file
        // fails the next assertion instead of throwing.
        auto document = json_util::parse_or_discarded(testing::read_text(data / "config.json"));
        ASSERT_TRUE(document.is_object()) << "config.json is torn after kill " << i;
        EXPECT_EQ(document["location"]["city"], document["theme_mode"]) << "a mixture of two saves";
        // The saves name only the location and the theme, so the accounts stored in SetUp must
        // still be there.
        EXPECT_TRUE(document.contains("accounts"));
        cities.insert(document["location"]["city"].get<std::string>());
        auto credentials = json_util::parse_or_discarded(testing::read_text(data / "credentials.json"));
        EXPECT_TRUE(credentials.is_object()) << "credentials.json is torn after kill " << i;
    }
    // With a single value left, the saves would not have been reaching the disk between kills.
    EXPECT_GT(cities.size(), 1u);
}

TEST_F(CrashSafetyTest, KilledResumeReadsLeaveAWholeCache) {
    for (int i = 0; i < kKills; ++i) {
        testing::ServerProcess server(data.path(), options());
        ASSERT_TRUE(server.wait_ready());
        std::atomic<bool> stop{false};
        std::thread reader([&] {
            for (int k = 0; !stop; ++k) {
                // Five names are used in turn, so the same files are uploaded again and again with
                // new content. In round 3, upload 7 is cv2.pdf with the text "Version 3007".
                auto name = "cv" + std::to_string(k % 5) + ".pdf";
                auto upload = server.post_file("/resume/upload", "file", name,
                                               testing::make_pdf({"Version " + std::to_string(i * 1000 + k)}));
                // Once the backend is dead no upload succeeds, and there is no path to go on with;
                // the loop then spins until it is told to stop.
                if (upload.status != 200) continue;
                server.post_json("/resumes/add", json{{"label", name}, {"path", upload.json_body()["path"]}});
                server.post_json("/resumes/active", json{{"label", name}, {"path", upload.json_body()["path"]}});
                server.get("/resumes/summary");
            }
        });
        std::this_thread::sleep_for(milliseconds(std::uniform_int_distribution<int>(20, 200)(random)));
        // As with the configuration, the kill comes first, then the flag, then the join, so that
        // requests are under way when it lands.
        server.stop(SIGKILL);
        stop = true;
        reader.join();
        auto cache_file = data / "data" / "resume_cache.json";
        // A kill before the first cache write leaves no file, which is a valid state.
        if (!std::filesystem::exists(cache_file)) continue;
        auto cache = json_util::parse_or_discarded(testing::read_text(cache_file));
        ASSERT_TRUE(cache.is_object()) << "resume_cache.json is torn after kill " << i;
        // An entry without a text field reads as empty here and fails as well, so a half-filled
        // entry cannot pass.
        for (auto& [path, entry] : cache.items()) EXPECT_FALSE(entry.value("text", "").empty()) << path;
    }
}

}  // namespace
}  // namespace quillory
