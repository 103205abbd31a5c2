#include "engine/store/state_manager.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <regex>
#include <stdexcept>

#include "test_support.h"

using namespace quillory;
using quillory::testing::TempDir;

namespace {

class StateManagerTest : public ::testing::Test {
protected:
    TempDir dir;
    void SetUp() override {
        state_manager::set_data_folder((dir / "db").string());
        state_manager::set_busy_timeout_ms(5000);
        state_manager::init_db();
    }
    void TearDown() override { state_manager::set_data_folder(""); }

    static json email(const std::string& uid, const std::string& subject = "s") {
        return json{{"uid", uid}, {"account", "Work"}, {"subject", subject}, {"sender", "a@b"}, {"date", "Mon"}};
    }

    // Runs raw SQL against the database file, as another process would.
    void raw(const std::string& sql) {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(state_manager::db_path().c_str(), &db), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
        sqlite3_close(db);
    }
};

TEST_F(StateManagerTest, EmptyDatabase) {
    EXPECT_TRUE(state_manager::get_latest_run().is_null());
    EXPECT_EQ(state_manager::get_run_history(), json::array());
    EXPECT_EQ(state_manager::get_total_seen(), 0);
    EXPECT_EQ(state_manager::get_all_flags(), json::object());
    EXPECT_EQ(state_manager::get_all_corrections(), json::array());
    EXPECT_EQ(state_manager::db_path(), dir / "db" / "Quillory.db");
}

TEST_F(StateManagerTest, SeenMarksAreInsertOrIgnore) {
    state_manager::mark_seen(json::array({email("u1", "first")}));
    raw("UPDATE scanned_emails SET scanned_at = 'original' WHERE uid = 'u1'");
    state_manager::mark_seen(json::array({email("u1", "second"), email("u2")}));
    EXPECT_EQ(state_manager::get_total_seen(), 2);
    EXPECT_TRUE(state_manager::is_seen("u1"));
    EXPECT_FALSE(state_manager::is_seen("u3"));

    auto unseen = state_manager::filter_unseen(json::array({email("u3"), email("u1"), email("u0")}));
    ASSERT_EQ(unseen.size(), 2u);
    EXPECT_EQ(unseen[0]["uid"], "u3");
    EXPECT_EQ(unseen[1]["uid"], "u0");

    sqlite3* db = nullptr;
    sqlite3_open(state_manager::db_path().c_str(), &db);
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, "SELECT subject, scanned_at FROM scanned_emails WHERE uid='u1'", -1, &stmt, nullptr);
    ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)), "first");
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 1)), "original");
    sqlite3_finalize(stmt);
    sqlite3_close(db);
}

TEST_F(StateManagerTest, RunsAreStoredWithCountsAndReadBackNewestFirst) {
    auto interviews = json::array({email("i1"), email("i2")});
    auto listings = json::array({email("j1")});
    auto none = json::array();
    auto irrelevant = json::array({email("x1"), email("x2"), email("x3")});
    auto first = state_manager::save_scan_run(interviews, listings, none, irrelevant);
    auto second = state_manager::save_scan_run(none, none, json::array({email("r1")}), none);
    EXPECT_GT(second, first);

    auto run = state_manager::get_run_by_id(first);
    EXPECT_EQ(run["emails_scanned"], 6);
    EXPECT_EQ(run["interviews"], 2);
    EXPECT_EQ(run["job_listings"], 1);
    EXPECT_EQ(run["rejections"], 0);
    EXPECT_EQ(run["irrelevant"], 3);
    EXPECT_EQ(run["results"]["interviews"][1]["uid"], "i2");
    std::vector<std::string> keys;
    for (auto& [key, value] : run["results"].items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"interviews", "job_listings", "rejections", "irrelevant"}));
    EXPECT_TRUE(
        std::regex_match(run["run_at"].get<std::string>(), std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{6})?)")));

    EXPECT_EQ(state_manager::get_latest_run()["id"], second);
    auto history = state_manager::get_run_history();
    ASSERT_EQ(history.size(), 2u);
    EXPECT_EQ(history[0]["id"], second);
    EXPECT_FALSE(history[0].contains("results"));
    EXPECT_EQ(state_manager::get_run_history(1).size(), 1u);
    EXPECT_TRUE(state_manager::get_run_by_id(999).is_null());
}

TEST_F(StateManagerTest, NonAsciiResultsAreStoredAsTheyAre) {
    auto id = state_manager::save_scan_run(json::array({email("u", "Grüße — ✓")}), json::array(), json::array(),
                                           json::array());
    EXPECT_EQ(state_manager::get_run_by_id(id)["results"]["interviews"][0]["subject"], "Grüße — ✓");
}

TEST_F(StateManagerTest, ResultsThatAreNotJsonReadBackEmpty) {
    raw("INSERT INTO scan_runs (run_at, emails_scanned, results_json) VALUES ('t', 1, '{broken')");
    EXPECT_EQ(state_manager::get_latest_run()["results"], json::object());
}

TEST_F(StateManagerTest, StoringARunAndMarkingSeenIsAllOrNothing) {
    auto id = state_manager::store_run_and_mark_seen(json::array({email("a"), email("b")}), json::array({email("a")}),
                                                     json::array(), json::array(), json::array({email("b")}));
    EXPECT_EQ(state_manager::get_total_seen(), 2);
    EXPECT_EQ(state_manager::get_latest_run()["id"], id);

    // With the database locked by another writer, neither half lands.
    state_manager::set_busy_timeout_ms(100);
    sqlite3* db = nullptr;
    sqlite3_open(state_manager::db_path().c_str(), &db);
    sqlite3_exec(db, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr);
    EXPECT_THROW(state_manager::store_run_and_mark_seen(json::array({email("c")}), json::array({email("c")}),
                                                        json::array(), json::array(), json::array()),
                 std::exception);
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    EXPECT_EQ(state_manager::get_total_seen(), 2);
    EXPECT_EQ(state_manager::get_run_history().size(), 1u);
}

TEST_F(StateManagerTest, ARunKeepsItsModelUsageAndOneWithoutItReadsNull) {
    model_usage::Usage usage{1200, 340, 3000, 9000, 7};
    auto with = state_manager::store_run_and_mark_seen(json::array({email("a")}), json::array({email("a")}),
                                                       json::array(), json::array(), json::array(),
                                                       state_manager::RunUsage{"claude-haiku-4-5-20251001", usage});
    auto without = state_manager::save_scan_run(json::array(), json::array(), json::array(), json::array());
    json expected = {{"model", "claude-haiku-4-5-20251001"},
                     {"input_tokens", 1200},
                     {"output_tokens", 340},
                     {"cache_creation_input_tokens", 3000},
                     {"cache_read_input_tokens", 9000},
                     {"calls", 7}};
    EXPECT_EQ(state_manager::get_run_by_id(with)["usage"], expected);
    EXPECT_TRUE(state_manager::get_run_by_id(without)["usage"].is_null());
    auto history = state_manager::get_run_history();
    ASSERT_EQ(history.size(), 2u);
    EXPECT_EQ(history[0]["id"], without);
    EXPECT_TRUE(history[0]["usage"].is_null());
    EXPECT_EQ(history[1]["usage"], expected);
}

// The schema as the first release wrote it, with a run in it.
constexpr const char* kFirstReleaseDatabase = R"sql(
CREATE TABLE scanned_emails (
    uid TEXT PRIMARY KEY, account TEXT, subject TEXT, sender TEXT, date TEXT, scanned_at TEXT);
CREATE TABLE scan_runs (
    id INTEGER PRIMARY KEY AUTOINCREMENT, run_at TEXT, emails_scanned INTEGER, interviews INTEGER,
    job_listings INTEGER, rejections INTEGER, irrelevant INTEGER, results_json TEXT);
CREATE TABLE email_flags (uid TEXT PRIMARY KEY, flag TEXT, flagged_at TEXT);
CREATE TABLE classification_corrections (
    uid TEXT PRIMARY KEY, subject TEXT, sender TEXT, original_category TEXT, correct_category TEXT,
    corrected_at TEXT);
INSERT INTO scan_runs (run_at, emails_scanned, interviews, job_listings, rejections, irrelevant, results_json)
    VALUES ('2026-03-01T09:00:00', 3, 1, 1, 0, 1, '{"interviews":[{"uid":"old1"}]}');
INSERT INTO scanned_emails (uid, account) VALUES ('old1', 'Work');
)sql";

TEST_F(StateManagerTest, AnOlderDatabaseOpensKeepsItsRunsAndGainsTheUsageColumns) {
    auto folder = dir / "older";
    std::filesystem::create_directories(folder);
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((folder / "Quillory.db").c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, kFirstReleaseDatabase, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
    state_manager::set_data_folder(folder.string());

    auto old_run = state_manager::get_latest_run();
    ASSERT_FALSE(old_run.is_null());
    EXPECT_EQ(old_run["emails_scanned"], 3);
    EXPECT_EQ(old_run["results"]["interviews"][0]["uid"], "old1");
    EXPECT_TRUE(old_run["usage"].is_null());
    EXPECT_TRUE(state_manager::is_seen("old1"));

    auto id = state_manager::save_scan_run(json::array(), json::array(), json::array(), json::array(),
                                           state_manager::RunUsage{"m", {10, 2, 0, 0, 1}});
    EXPECT_EQ(state_manager::get_run_by_id(id)["usage"]["calls"], 1);
    EXPECT_EQ(state_manager::get_run_by_id(id)["usage"]["input_tokens"], 10);
    // Opening it again finds the columns in place and changes nothing.
    state_manager::init_db();
    EXPECT_EQ(state_manager::get_run_history().size(), 2u);
    EXPECT_EQ(state_manager::get_run_by_id(id)["usage"]["model"], "m");
}

TEST_F(StateManagerTest, ImportedUsageIsCheckedLikeAnyOutsideFigure) {
    struct Case {
        const char* name;
        json usage;
        json expected;
    };
    const Case cases[] = {
        {"whole record",
         {{"model", "m"},
          {"input_tokens", 5},
          {"output_tokens", 6},
          {"cache_creation_input_tokens", 7},
          {"cache_read_input_tokens", 8},
          {"calls", 2}},
         {{"model", "m"},
          {"input_tokens", 5},
          {"output_tokens", 6},
          {"cache_creation_input_tokens", 7},
          {"cache_read_input_tokens", 8},
          {"calls", 2}}},
        {"negative, text and fractional figures count as 0",
         {{"input_tokens", -5}, {"output_tokens", "6"}, {"cache_read_input_tokens", 1.5}, {"calls", 1}},
         {{"model", ""},
          {"input_tokens", 0},
          {"output_tokens", 0},
          {"cache_creation_input_tokens", 0},
          {"cache_read_input_tokens", 0},
          {"calls", 1}}},
        {"huge figures are held at the limit",
         {{"input_tokens", 18446744073709551615ull}, {"calls", 1}},
         {{"model", ""},
          {"input_tokens", model_usage::kTotalLimit},
          {"output_tokens", 0},
          {"cache_creation_input_tokens", 0},
          {"cache_read_input_tokens", 0},
          {"calls", 1}}},
        {"no call count is no usage", {{"input_tokens", 5}}, nullptr},
        {"not an object", "lots", nullptr},
    };
    int n = 0;
    for (auto& c : cases) {
        std::string run_at = "2026-04-0" + std::to_string(++n);
        ASSERT_TRUE(state_manager::import_scan_run(json{{"run_at", run_at}, {"usage", c.usage}})) << c.name;
        EXPECT_EQ(state_manager::get_latest_run()["usage"], c.expected) << c.name;
    }
}

TEST_F(StateManagerTest, ClearingAndResetting) {
    state_manager::mark_seen(json::array({email("u1")}));
    state_manager::save_scan_run(json::array({email("u1")}), json::array(), json::array(), json::array());
    state_manager::set_email_flag("u1", "applied");
    state_manager::save_correction("u1", "s", "f", "IRRELEVANT", "REJECTION");

    state_manager::reset_seen_emails();
    EXPECT_EQ(state_manager::get_total_seen(), 0);
    EXPECT_EQ(state_manager::get_run_history().size(), 1u);

    state_manager::mark_seen(json::array({email("u1")}));
    state_manager::clear_history();
    EXPECT_EQ(state_manager::get_total_seen(), 0);
    EXPECT_TRUE(state_manager::get_latest_run().is_null());
    EXPECT_EQ(state_manager::get_all_flags().size(), 1u);
    EXPECT_EQ(state_manager::get_all_corrections().size(), 1u);
}

TEST_F(StateManagerTest, FlagsAreUpsertedAndRemoved) {
    state_manager::set_email_flag("u1", "applied");
    state_manager::set_email_flag("u1", "scheduled");
    state_manager::set_email_flag("u2\u200b::job::0", "not_interested");
    state_manager::remove_email_flag("missing");
    EXPECT_EQ(state_manager::get_all_flags(), (json{{"u1", "scheduled"}, {"u2\u200b::job::0", "not_interested"}}));
    state_manager::remove_email_flag("u1");
    EXPECT_EQ(state_manager::get_all_flags().size(), 1u);
}

TEST_F(StateManagerTest, CorrectionsKeepTheirFirstSubjectAndSenderAndSortNewestFirst) {
    state_manager::save_correction("u1", "first subject", "first sender", "IRRELEVANT", "REJECTION");
    state_manager::save_correction("u1", "second subject", "second sender", "REJECTION", "JOB_LISTING");
    raw("INSERT INTO classification_corrections VALUES ('old', 's', 'f', 'A', 'B', '2000-01-01T00:00:00')");
    auto corrections = state_manager::get_all_corrections();
    ASSERT_EQ(corrections.size(), 2u);
    EXPECT_EQ(corrections[0]["uid"], "u1");
    EXPECT_EQ(corrections[0]["subject"], "first subject");
    EXPECT_EQ(corrections[0]["sender"], "first sender");
    EXPECT_EQ(corrections[0]["original_category"], "REJECTION");
    EXPECT_EQ(corrections[0]["correct_category"], "JOB_LISTING");
    EXPECT_EQ(corrections[1]["uid"], "old");
    state_manager::remove_correction("u1");
    EXPECT_EQ(state_manager::get_all_corrections().size(), 1u);
}

TEST_F(StateManagerTest, ImportedRunsAreIdentifiedByRunAt) {
    json cloud = {{"run_at", "2026-01-02T03:04:05.000006"},
                  {"interviews", 1},
                  {"emails_scanned", 1},
                  {"results", {{"interviews", json::array({email("c1")})}}},
                  {"user_id", "ignored"}};
    EXPECT_TRUE(state_manager::import_scan_run(cloud));
    EXPECT_FALSE(state_manager::import_scan_run(cloud));
    auto history = state_manager::get_run_history();
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0]["run_at"], "2026-01-02T03:04:05.000006");
    EXPECT_EQ(history[0]["job_listings"], 0) << "absent counts are 0";

    EXPECT_TRUE(state_manager::import_scan_run(json{{"run_at", "other"}, {"results", nullptr}}));
    EXPECT_EQ(state_manager::get_latest_run()["results"], json::object());
    EXPECT_THROW(state_manager::import_scan_run(json{{"interviews", 1}}), std::exception);
}

TEST_F(StateManagerTest, LatestAndHistoryFollowTheRunsOwnTimes) {
    auto local = state_manager::save_scan_run(json::array(), json::array(), json::array(), json::array());
    ASSERT_TRUE(state_manager::import_scan_run(json{{"run_at", "2025-05-01T10:00:00"}, {"interviews", 1}}));
    ASSERT_TRUE(state_manager::import_scan_run(json{{"run_at", "2025-05-01T10:00:00.5"}}));
    ASSERT_TRUE(state_manager::import_scan_run(json{{"run_at", "2025-04-30T23:59:59.999999"}}));
    EXPECT_EQ(state_manager::get_latest_run()["id"], local) << "a run imported after it is older";
    std::vector<std::string> times;
    for (auto& run : state_manager::get_run_history()) times.push_back(run["run_at"]);
    EXPECT_EQ(times, (std::vector<std::string>{state_manager::get_run_by_id(local)["run_at"], "2025-05-01T10:00:00.5",
                                               "2025-05-01T10:00:00", "2025-04-30T23:59:59.999999"}));
    EXPECT_EQ(state_manager::get_run_history(2).size(), 2u);
}

TEST_F(StateManagerTest, BulkUpserts) {
    state_manager::bulk_upsert_flags(json::object());
    state_manager::bulk_upsert_corrections(json::array());
    EXPECT_EQ(state_manager::get_all_flags().size(), 0u);

    state_manager::save_correction("u1", "kept", "kept", "IRRELEVANT", "REJECTION");
    state_manager::bulk_upsert_flags(json{{"u1", "applied"}, {"u2", "responded"}});
    state_manager::bulk_upsert_corrections(json::array({json{{"uid", "u1"},
                                                             {"subject", "new"},
                                                             {"correct_category", "JOB_LISTING"},
                                                             {"corrected_at", "2030-01-01T00:00:00"}},
                                                        json{{"uid", "u3"}}}));
    EXPECT_EQ(state_manager::get_all_flags(), (json{{"u1", "applied"}, {"u2", "responded"}}));
    auto corrections = state_manager::get_all_corrections();
    ASSERT_EQ(corrections.size(), 2u);
    EXPECT_EQ(corrections[0]["uid"], "u1");
    EXPECT_EQ(corrections[0]["subject"], "kept");
    EXPECT_EQ(corrections[0]["correct_category"], "JOB_LISTING");
    EXPECT_EQ(corrections[0]["corrected_at"], "2030-01-01T00:00:00");
    EXPECT_EQ(corrections[1]["original_category"], "");

    EXPECT_THROW(state_manager::bulk_upsert_corrections(json::array({json{{"subject", "no uid"}}})), std::exception);
}

TEST_F(StateManagerTest, LegacyStateDbIsRenamedBeforeUse) {
    TempDir other;
    auto folder = other / "legacy";
    std::filesystem::create_directories(folder);
    {
        sqlite3* db = nullptr;
        sqlite3_open((folder / "state.db").c_str(), &db);
        sqlite3_exec(db,
                     "CREATE TABLE scanned_emails (uid TEXT PRIMARY KEY, account TEXT, subject TEXT, sender TEXT,"
                     " date TEXT, scanned_at TEXT); INSERT INTO scanned_emails (uid) VALUES ('old-uid');",
                     nullptr, nullptr, nullptr);
        sqlite3_close(db);
    }
    state_manager::set_data_folder(folder.string());
    state_manager::init_db();
    EXPECT_FALSE(std::filesystem::exists(folder / "state.db"));
    EXPECT_TRUE(state_manager::is_seen("old-uid"));
}

TEST_F(StateManagerTest, TablesComeBackWhenTheFileIsReplaced) {
    std::filesystem::remove(state_manager::db_path());
    EXPECT_EQ(state_manager::get_total_seen(), 0);
    state_manager::set_email_flag("u", "applied");
    EXPECT_EQ(state_manager::get_all_flags().size(), 1u);
}

TEST_F(StateManagerTest, ALockHeldBeyondTheWaitFailsInsteadOfHanging) {
    state_manager::set_busy_timeout_ms(200);
    sqlite3* db = nullptr;
    sqlite3_open(state_manager::db_path().c_str(), &db);
    sqlite3_exec(db, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr);
    EXPECT_THROW(state_manager::set_email_flag("u", "applied"), std::exception);
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    state_manager::set_email_flag("u", "applied");
    EXPECT_EQ(state_manager::get_all_flags().size(), 1u);
}

TEST_F(StateManagerTest, AFolderThatCannotBeCreatedFailsEveryOperation) {
    quillory::testing::write_text(dir / "plain-file", "x");
    EXPECT_THROW(state_manager::set_data_folder((dir / "plain-file" / "sub").string()), std::exception);
    EXPECT_THROW(state_manager::get_total_seen(), std::exception);
}

}  // namespace
