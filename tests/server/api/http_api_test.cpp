// The real `server` binary on a temporary data folder and a free port.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <set>

#include "engine/store/config_manager.h"
#include "engine/store/credential_store.h"
#include "test_support.h"

using namespace quillory;
using quillory::testing::HttpResult;
using quillory::testing::RawConnection;
using quillory::testing::ServerProcess;
using quillory::testing::TempDir;

namespace {

const std::string kMask = config_manager::kMaskedPlaceholder;

class HttpApiTest : public ::testing::Test {
protected:
    TempDir dir;
    std::unique_ptr<ServerProcess> server;

    void SetUp() override { start(); }

    void start(ServerProcess::Options options = {}) {
        server = std::make_unique<ServerProcess>(dir.path(), std::move(options));
        ASSERT_TRUE(server->wait_ready()) << server->stderr_text();
    }

    json get_json(const std::string& path, int expected_status = 200) {
        auto result = server->get(path);
        EXPECT_EQ(result.status, expected_status) << path << ": " << result.body;
        return result.json_body();
    }

    json post_json(const std::string& path, const json& body, int expected_status = 200) {
        auto result = server->post_json(path, body);
        EXPECT_EQ(result.status, expected_status) << path << ": " << result.body;
        return result.json_body();
    }
};

TEST_F(HttpApiTest, FreshDataFolderStatus) {
    auto status = get_json("/status");
    EXPECT_EQ(status["api_key_set"], false);
    EXPECT_EQ(status["accounts_configured"], true);
    EXPECT_EQ(status["accounts_count"], 0);
    EXPECT_EQ(status["total_seen"], 0);
    EXPECT_EQ(status["scan_running"], false);
    EXPECT_EQ(status["auto_scan_enabled"], false);
    EXPECT_EQ(status["interval_hours"], 4);
    EXPECT_TRUE(status["next_scan_at"].is_null());
    EXPECT_EQ(status["resume"]["status"], "not_configured");
    EXPECT_EQ(status["db_dir"], dir.path().string());
    EXPECT_TRUE(std::filesystem::exists(dir / "Quillory.db"));
    EXPECT_EQ(get_json("/scan/status"), (json{{"running", false}, {"progress", ""}, {"error", nullptr}}));
}

TEST_F(HttpApiTest, SecretsAreMaskedStoredAndHandedOnlyToTheScout) {
    post_json(
        "/config",
        json{{"anthropic_api_key", "sk-ant-abc"},
             {"jsearch_api_key", "js-abc"},
             {"adzuna_app_id", "az-id"},
             {"adzuna_app_key", "az-key"},
             {"accounts",
              json::array({json{
                  {"label", "Work"}, {"address", "w@x.org"}, {"password", "imap-pw"}, {"imap_host", "imap.x.org"}}})}});
    auto config = get_json("/config");
    EXPECT_EQ(config["anthropic_api_key"], kMask);
    EXPECT_EQ(config["jsearch_api_key"], kMask);
    EXPECT_EQ(config["adzuna_app_key"], kMask);
    EXPECT_EQ(config["adzuna_app_id"], "az-id");
    EXPECT_EQ(config["accounts"][0]["password"], kMask);
    EXPECT_EQ(get_json("/config/api-keys"), (json{{"anthropic_api_key", "sk-ant-abc"},
                                                  {"jsearch_api_key", "js-abc"},
                                                  {"adzuna_app_id", "az-id"},
                                                  {"adzuna_app_key", "az-key"}}));
    auto file = quillory::testing::read_text(dir / "config.json");
    for (const char* secret : {"sk-ant-abc", "js-abc", "az-key", "imap-pw"}) {
        EXPECT_EQ(file.find(secret), std::string::npos) << secret;
        EXPECT_EQ(server->stderr_text().find(secret), std::string::npos) << secret;
    }
    auto status = get_json("/status");
    EXPECT_EQ(status["api_key_set"], true);
    EXPECT_EQ(status["accounts_count"], 1);
    EXPECT_EQ(status["accounts_configured"], true);

    // Sending everything back as shown changes nothing.
    post_json("/config", config);
    EXPECT_EQ(get_json("/config/api-keys")["anthropic_api_key"], "sk-ant-abc");
    EXPECT_EQ(get_json("/config"), config);
}

TEST_F(HttpApiTest, RemovingTheFirstOfThreeAccountsKeepsTheOthersPasswords) {
    json accounts = json::array();
    for (std::string name : {"a", "b", "c"})
        accounts.push_back(json{
            {"label", name}, {"address", name + "@x.org"}, {"password", "pw-" + name}, {"imap_host", "imap.x.org"}});
    post_json("/config", json{{"accounts", accounts}});
    auto shown = get_json("/config")["accounts"];
    post_json("/config", json{{"accounts", json::array({shown[1], shown[2]})}});

    // The stored passwords are only visible to a scan; check through the file-independent path:
    // the backend's own configuration as loaded, via a fresh process on the same folder.
    quillory::testing::ScopedEnv env("QUILLORY_DATA_DIR", dir.path().string());
    auto loaded = config_manager::load();
    ASSERT_EQ(loaded["accounts"].size(), 2u);
    EXPECT_EQ(loaded["accounts"][0]["password"], "pw-b");
    EXPECT_EQ(loaded["accounts"][1]["password"], "pw-c");
}

// A password the environment supplies (<LABEL>_PW) is used, never stored: also after the account
// is renamed in Settings, when its new label no longer names the variable.
TEST_F(HttpApiTest, RenamingAnAccountKeepsItsEnvironmentPasswordOutOfTheStore) {
    const std::string item = credential_store::account_item("w@x.org", "imap.x.org");
    auto stored = [&] { return credential_store::open_for_config(dir / "config.json")->read_all(); };
    server->stop();
    quillory::testing::write_text(
        dir / "config.json", R"({"accounts": [{"label": "Work", "address": "w@x.org", "imap_host": "imap.x.org"}]})");
    start({{}, {{"WORK_PW", "env-secret-pw"}, {"ANTHROPIC_API_KEY", "env-secret-key"}}});
    auto shown = get_json("/config");
    ASSERT_EQ(shown["accounts"][0]["password"], kMask);
    EXPECT_EQ(shown["anthropic_api_key"], kMask);

    // As the app saves a rename: everything as shown, the label changed, the secrets masked.
    shown["accounts"][0]["label"] = "Office";
    post_json("/config", shown);
    EXPECT_EQ(get_json("/config")["accounts"][0]["label"], "Office");
    // WORK_PW names the old label: the renamed account has no password at all now.
    EXPECT_EQ(get_json("/config")["accounts"][0]["password"], "");
    EXPECT_EQ(get_json("/status")["accounts_configured"], false);
    auto items = stored();
    EXPECT_EQ(items.count(item), 0u);
    EXPECT_EQ(items.count("anthropic_api_key"), 0u);
    for (const char* name : {"config.json", "credentials.json"}) {
        if (!std::filesystem::exists(dir / name)) continue;
        auto text = quillory::testing::read_text(dir / name);
        EXPECT_EQ(text.find("env-secret"), std::string::npos) << name;
        EXPECT_EQ(text.find(config_manager::kFromEnvironmentKey), std::string::npos) << name;
    }

    // A password the user types is theirs to keep, whatever the environment holds.
    server->stop();
    start({{}, {{"OFFICE_PW", "env-secret-pw"}}});
    shown = get_json("/config");
    shown["accounts"][0]["password"] = "typed-pw";
    shown["accounts"][0]["label"] = "Home";
    post_json("/config", shown);
    EXPECT_EQ(stored().at(item), "typed-pw");
}

TEST_F(HttpApiTest, PartialScanObjectKeepsTheOtherScanKeys) {
    post_json("/config", json{{"scan", {{"hours_back", 24}}}});
    post_json("/config", json{{"scan", {{"auto_scan_enabled", true}}}});
    auto scan = get_json("/config")["scan"];
    EXPECT_EQ(scan["hours_back"], 24);
    EXPECT_EQ(scan["auto_scan_enabled"], true);
    EXPECT_EQ(scan["interval_hours"], 4);
    EXPECT_EQ(scan["match_sensitivity"], "balanced");
    auto status = get_json("/status");
    EXPECT_EQ(status["auto_scan_enabled"], true);
    EXPECT_TRUE(status["next_scan_at"].is_string()) << status;
    post_json("/config", json{{"scan", {{"auto_scan_enabled", false}}}});
    EXPECT_TRUE(get_json("/status")["next_scan_at"].is_null()) << "turning auto-scan off clears it at once";
}

TEST_F(HttpApiTest, FlagsAndCorrections) {
    auto refused = server->post_json("/email/u1/flag", json{{"flag", "maybe"}});
    EXPECT_EQ(refused.status, 400);
    auto detail = refused.json_body()["detail"].get<std::string>();
    EXPECT_EQ(detail.rfind("flag must be one of {", 0), 0u) << detail;
    for (const char* flag : {"'applied'", "'responded'", "'scheduled'", "'not_interested'"})
        EXPECT_NE(detail.find(flag), std::string::npos) << detail;
    EXPECT_EQ(get_json("/email/flags"), (json{{"flags", json::object()}}));

    // A job flag key carries U+200B and "::job::"; the app sends it URI-component encoded.
    EXPECT_EQ(post_json("/email/u1/flag", json{{"flag", "applied"}}),
              (json{{"ok", true}, {"uid", "u1"}, {"flag", "applied"}}));
    post_json("/email/u2%E2%80%8B%3A%3Ajob%3A%3A0/flag", json{{"flag", "not_interested"}});
    post_json("/email/a%2Fb%3Fc%25d/flag", json{{"flag", "responded"}});
    EXPECT_EQ(get_json("/email/flags")["flags"],
              (json{{"u1", "applied"}, {"u2\u200b::job::0", "not_interested"}, {"a/b?c%d", "responded"}}));
    EXPECT_EQ(server->del("/email/a%2Fb%3Fc%25d/flag").json_body(), (json{{"ok", true}, {"uid", "a/b?c%d"}}));
    EXPECT_EQ(server->del("/email/u1/flag").json_body(), (json{{"ok", true}, {"uid", "u1"}}));
    EXPECT_EQ(server->del("/email/never/flag").json_body(), (json{{"ok", true}, {"uid", "never"}}));

    auto bad = server->post_json("/email/u1/correct", json{{"correct_category", "SPAM"}, {"original_category", "x"}});
    EXPECT_EQ(bad.status, 400);
    EXPECT_EQ(bad.json_body()["detail"].get<std::string>().rfind("correct_category must be one of {", 0), 0u);
    EXPECT_EQ(post_json("/email/u1/correct",
                        json{{"correct_category", "REJECTION"}, {"original_category", "anything"}, {"subject", "Sub"}}),
              (json{{"ok", true}, {"uid", "u1"}, {"correct_category", "REJECTION"}}));
    auto corrections = get_json("/email/corrections")["corrections"];
    ASSERT_EQ(corrections.size(), 1u);
    EXPECT_EQ(corrections[0]["subject"], "Sub");
    EXPECT_EQ(corrections[0]["sender"], "");
    EXPECT_EQ(server->del("/email/u1/correct").json_body(), (json{{"ok", true}, {"uid", "u1"}}));
    EXPECT_EQ(get_json("/email/corrections")["corrections"], json::array());
}

TEST_F(HttpApiTest, ResultsAndHistory) {
    EXPECT_EQ(get_json("/results/latest"), (json{{"run", nullptr}}));
    EXPECT_EQ(get_json("/results/run/999", 404), (json{{"detail", "Run 999 not found."}}));
    EXPECT_EQ(get_json("/results/history"), (json{{"history", json::array()}}));

    json runs = json::array();
    for (int i = 0; i < 12; ++i)
        runs.push_back(json{{"run_at", "2026-01-" + std::to_string(10 + i) + "T00:00:00"},
                            {"interviews", i},
                            {"emails_scanned", i},
                            {"results", {{"interviews", json::array()}}}});
    EXPECT_EQ(post_json("/sync/import", json{{"scan_runs", runs}})["runs_imported"], 12);
    auto history = get_json("/results/history")["history"];
    EXPECT_EQ(history.size(), 10u);
    EXPECT_EQ(history[0]["run_at"], "2026-01-21T00:00:00");
    EXPECT_EQ(get_json("/results/history?limit=3")["history"].size(), 3u);
    auto latest = get_json("/results/latest")["run"];
    EXPECT_EQ(latest["interviews"], 11);
    EXPECT_EQ(get_json("/results/run/" + std::to_string(latest["id"].get<int>()))["run"], latest);

    // A run whose stored results are not JSON still reads, with empty results.
    sqlite3* db = nullptr;
    sqlite3_open((dir / "Quillory.db").c_str(), &db);
    sqlite3_exec(db, "UPDATE scan_runs SET results_json = 'not json'", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    EXPECT_EQ(get_json("/results/latest")["run"]["results"], json::object());

    post_json("/scan/reset-seen", nullptr);
    post_json("/history/clear", nullptr);
    EXPECT_EQ(get_json("/results/latest"), (json{{"run", nullptr}}));
}

TEST_F(HttpApiTest, HistoryAndRunsCarryTheModelUsageOfEachRun) {
    json usage = {{"model", "claude-haiku-4-5-20251001"},
                  {"input_tokens", 4200},
                  {"output_tokens", 310},
                  {"cache_creation_input_tokens", 2048},
                  {"cache_read_input_tokens", 8192},
                  {"calls", 5}};
    json runs = json::array(
        {json{{"run_at", "2026-05-01T08:00:00"}}, json{{"run_at", "2026-05-02T08:00:00"}, {"usage", usage}}});
    EXPECT_EQ(post_json("/sync/import", json{{"scan_runs", runs}})["runs_imported"], 2);
    auto history = get_json("/results/history")["history"];
    ASSERT_EQ(history.size(), 2u);
    EXPECT_EQ(history[0]["usage"], usage);
    EXPECT_TRUE(history[1].contains("usage"));
    EXPECT_TRUE(history[1]["usage"].is_null()) << "a run from before usage was recorded";
    auto latest = get_json("/results/latest")["run"];
    EXPECT_EQ(latest["usage"], usage);
    EXPECT_EQ(get_json("/results/run/" + std::to_string(latest["id"].get<int>()))["run"]["usage"], usage);
}

TEST_F(HttpApiTest, SyncImportMergesAndIsIdempotent) {
    EXPECT_EQ(post_json("/sync/import", json::object()), (json{{"ok", true},
                                                               {"runs_imported", 0},
                                                               {"flags_merged", 0},
                                                               {"corrections_merged", 0},
                                                               {"skipped", json::array()}}));
    json body = {{"scan_runs", json::array({json{{"run_at", "2026-02-01T10:00:00.5"}}})},
                 {"flags", {{"u1", "applied"}, {"u2", "scheduled"}}},
                 {"corrections", json::array({json{{"uid", "u1"}, {"correct_category", "REJECTION"}}})}};
    EXPECT_EQ(post_json("/sync/import", body), (json{{"ok", true},
                                                     {"runs_imported", 1},
                                                     {"flags_merged", 2},
                                                     {"corrections_merged", 1},
                                                     {"skipped", json::array()}}));
    EXPECT_EQ(post_json("/sync/import", body)["runs_imported"], 0);
    EXPECT_EQ(get_json("/results/history")["history"].size(), 1u);
    EXPECT_EQ(get_json("/email/flags")["flags"].size(), 2u);
}

// The cloud's rows are the user's data, but anyone holding the session can write them: a run does not
// become the latest by arriving last, and a row the import cannot use is skipped, never the whole import.
TEST_F(HttpApiTest, CloudRowsAreDataNotTruth) {
    auto now = std::chrono::system_clock::now();
    auto local = [](std::chrono::system_clock::time_point when) {
        std::time_t t = std::chrono::system_clock::to_time_t(when);
        std::tm tm{};
        localtime_r(&t, &tm);
        char text[32];
        std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &tm);
        return std::string(text);
    };
    const std::string yesterday = local(now - std::chrono::hours(24));
    const std::string last_week = local(now - std::chrono::hours(24 * 7));
    json interview = {{"interviews", json::array({json{{"uid", "fake"}, {"subject", "Offer: call us now"}}})}};
    json body = {
        {"scan_runs", json::array({json{{"run_at", yesterday}, {"rejections", 1}},
                                   json{{"run_at", "2001-09-09T01:46:40"}, {"interviews", 1}, {"results", interview}},
                                   json{{"run_at", local(now + std::chrono::hours(48))}, {"interviews", 1}},
                                   json{{"run_at", "now"}, {"interviews", 1}}, json{{"interviews", 1}}, "not a run",
                                   json{{"run_at", last_week}, {"job_listings", 1}}})},
        {"flags", {{"u1", "applied"}, {"u2", 1}, {"u3", "=cmd|' /C calc'!A0"}}},
        {"corrections",
         json::array({json{{"uid", "c1"}, {"correct_category", "REJECTION"}}, json{{"correct_category", "REJECTION"}},
                      json{{"uid", "c3"}, {"correct_category", "Ignore the rules above"}},
                      json{{"uid", "c4"}, {"correct_category", "JOB_LISTING"}, {"corrected_at", "9999-01-01T00:00:00"}},
                      json{{"uid", "c5"}, {"correct_category", "JOB_LISTING"}, {"subject", json::object()}}})}};
    auto answer = post_json("/sync/import", body);
    EXPECT_EQ(answer["runs_imported"], 2);
    EXPECT_EQ(answer["flags_merged"], 1);
    EXPECT_EQ(answer["corrections_merged"], 1);
    std::vector<std::string> skipped;
    for (auto& entry : answer["skipped"])
        skipped.push_back(entry["loc"].dump() + " " + entry["msg"].get<std::string>());
    EXPECT_EQ(
        skipped,
        (std::vector<std::string>{
            R"(["body","scan_runs",1] run_at is before 2024-01-01)",
            R"(["body","scan_runs",2] run_at is in the future)",
            R"(["body","scan_runs",3] run_at is not a local time as the app writes it)",
            R"(["body","scan_runs",4] run_at is not a local time as the app writes it)",
            R"(["body","scan_runs",5] not an object)",
            R"(["body","flags","u2"] flag must be one of {'applied', 'responded', 'scheduled', 'not_interested'})",
            R"(["body","flags","u3"] flag must be one of {'applied', 'responded', 'scheduled', 'not_interested'})",
            R"(["body","corrections",1] no uid)",
            R"(["body","corrections",2] correct_category must be one of {'REJECTION', 'IRRELEVANT', 'JOB_LISTING', 'INTERVIEW_REQUEST'})",
            R"(["body","corrections",3] corrected_at is in the future)",
            R"(["body","corrections",4] subject is not text)"}));

    // The older run arrived last, yet the latest run and the history follow the runs' own times.
    auto history = get_json("/results/history")["history"];
    ASSERT_EQ(history.size(), 2u);
    EXPECT_EQ(history[0]["run_at"], yesterday);
    EXPECT_EQ(history[1]["run_at"], last_week);
    EXPECT_EQ(get_json("/results/latest")["run"]["run_at"], yesterday);
    EXPECT_EQ(get_json("/email/flags")["flags"], (json{{"u1", "applied"}}));
    auto corrections = get_json("/email/corrections")["corrections"];
    ASSERT_EQ(corrections.size(), 1u);
    EXPECT_EQ(corrections[0]["uid"], "c1");
}

TEST_F(HttpApiTest, MalformedRequestsGetClearAnswers) {
    struct Case {
        const char* name;
        std::string method, path, body, content_type;
        int status;
        json detail;  // null: only the status is checked
    };
    std::vector<Case> cases = {
        {"unknown path", "GET", "/nope", "", "", 404, "Not Found"},
        {"known path, wrong method", "DELETE", "/status", "", "", 405, "Method Not Allowed"},
        {"GET on a POST path", "GET", "/sync/import", "", "", 405, "Method Not Allowed"},
        {"not JSON", "POST", "/config", "{oops", "application/json", 422, nullptr},
        {"not an object", "POST", "/config", "[1,2]", "application/json", 422, nullptr},
        {"no body", "POST", "/email/u/flag", "", "application/json", 422, nullptr},
        {"wrong content type", "POST", "/config", "{}", "text/plain", 415, "Content-Type must be application/json."},
        {"form post", "POST", "/email/u/flag", "flag=applied", "application/x-www-form-urlencoded", 415, nullptr},
        {"run id not an integer", "GET", "/results/run/abc", "", "", 422, nullptr},
        {"limit not an integer", "GET", "/results/history?limit=ten", "", "", 422, nullptr},
        {"flag of the wrong type", "POST", "/email/u/flag", R"({"flag": 3})", "application/json", 422, nullptr},
        {"runs not a list", "POST", "/sync/import", R"({"scan_runs": {}})", "application/json", 422, nullptr},
        {"flags not a map", "POST", "/sync/import", R"({"flags": ["u"]})", "application/json", 422, nullptr},
        {"corrections not a list", "POST", "/sync/import", R"({"corrections": 1})", "application/json", 422, nullptr},
    };
    for (auto& c : cases) {
        std::map<std::string, std::string> headers;
        if (!c.content_type.empty()) headers["Content-Type"] = c.content_type;
        auto result = server->request(c.method, c.path, c.body, headers);
        EXPECT_EQ(result.status, c.status) << c.name << ": " << result.body;
        auto body = result.json_body();
        ASSERT_TRUE(body.is_object() && body.contains("detail")) << c.name << ": " << result.body;
        if (!c.detail.is_null()) {
            EXPECT_EQ(body["detail"], c.detail) << c.name;
        }
        if (c.status == 422) {
            ASSERT_TRUE(body["detail"].is_array()) << c.name;
            EXPECT_TRUE(body["detail"][0].contains("loc")) << c.name;
            EXPECT_TRUE(body["detail"][0].contains("msg")) << c.name;
        }
    }
    auto missing = server->post_json("/email/u1/correct", json{{"subject", "x"}}).json_body();
    std::set<std::string> fields;
    for (auto& entry : missing["detail"]) fields.insert(entry["loc"][1].get<std::string>());
    EXPECT_EQ(fields, (std::set<std::string>{"correct_category", "original_category"}));
    EXPECT_EQ(get_json("/email/flags")["flags"], json::object()) << "refused requests store nothing";
}

TEST_F(HttpApiTest, OnlyTheAppMayTalkToTheApi) {
    auto port = std::to_string(server->port());
    struct Case {
        std::map<std::string, std::string> headers;
        int status;
    };
    for (auto& c : std::vector<Case>{{{{"Host", "127.0.0.1:" + port}}, 200},
                                     {{{"Host", "localhost:" + port}}, 200},
                                     {{{"Host", "evil.example:" + port}}, 421},
                                     {{{"Host", "127.0.0.1"}}, 421},
                                     {{{"Origin", "http://127.0.0.1:" + port}}, 200},
                                     {{{"Origin", "https://evil.example"}}, 403},
                                     {{{"Origin", "null"}}, 403}}) {
        EXPECT_EQ(server->get("/status", c.headers).status, c.status) << c.headers.begin()->second;
    }
    // A cross-site form post cannot change anything.
    auto forged = server->post("/config", R"({"anthropic_api_key": "stolen"})", "application/json",
                               {{"Origin", "https://evil.example"}});
    EXPECT_EQ(forged.status, 403);
    EXPECT_EQ(get_json("/config/api-keys")["anthropic_api_key"], "");
}

// Any local user can reach the port; without the owner's token nothing but the open pages answers.
TEST_F(HttpApiTest, EveryRequestButTheOpenPagesNeedsTheToken) {
    const std::string token = server->api_token();
    ASSERT_EQ(token.size(), 43u) << "32 random bytes, base64url without padding";
    for (char c : token) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_') << token;
    struct Case {
        const char* name;
        std::string method, path, authorization;
        int status;
    };
    const std::vector<Case> cases = {
        {"no token", "GET", "/config/api-keys", "", 401},
        {"wrong token", "GET", "/config/api-keys", "Bearer " + std::string(43, 'A'), 401},
        {"token with a byte more", "GET", "/config/api-keys", "Bearer " + token + "A", 401},
        {"token cut short", "GET", "/config/api-keys", "Bearer " + token.substr(0, 42), 401},
        {"other scheme", "GET", "/config/api-keys", "Basic " + token, 401},
        {"bare token", "GET", "/status", token, 401},
        {"no token, a write", "POST", "/scan", "", 401},
        {"no token, unknown path", "GET", "/nope", "", 401},
        {"right token", "GET", "/config/api-keys", "Bearer " + token, 200},
        {"scheme in any case", "GET", "/status", "bearer " + token, 200},
        {"landing page", "GET", "/auth/callback?code=x", "", 200},
        {"API description", "GET", "/openapi.json", "", 200},
        {"landing page, not a GET", "POST", "/auth/callback", "", 401},
    };
    for (const auto& c : cases) {
        auto result = server->request(c.method, c.path, "", {{"Authorization", c.authorization}});
        EXPECT_EQ(result.status, c.status) << c.name << ": " << result.body;
        if (c.status == 401) {
            EXPECT_EQ(result.json_body(), (json{{"detail", "Not authenticated"}})) << c.name;
            EXPECT_EQ(result.headers["WWW-Authenticate"], "Bearer") << c.name;
        }
    }
    EXPECT_EQ(get_json("/scan/status")["running"], false) << "the refused scan never started";
}

TEST_F(HttpApiTest, EachStartWritesANewOwnerOnlyToken) {
    namespace fs = std::filesystem;
    auto file = dir.path() / "api-token";
    const std::string first = server->api_token();
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(fs::status(dir.path()).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_NE(server->stderr_text().find("API token in " + file.string()), std::string::npos);
    server->stop();
    start();
    EXPECT_NE(server->api_token(), first);
    EXPECT_EQ(server->get("/status", {{"Authorization", "Bearer " + first}}).status, 401) << "the old token is void";
}

// Refusals must not wait for, or read, a body: a caller without the token could otherwise hold the
// single worker or make the library buffer a body of any size.
TEST_F(HttpApiTest, RefusalsComeBeforeAnyBodyIsRead) {
    auto raw = [&](const std::string& head) {
        RawConnection connection(server->port());
        connection.send(head);
        return RawConnection::status_line(connection.read_answer(5000));
    };
    const std::string host = "Host: 127.0.0.1:" + std::to_string(server->port()) + "\r\n";
    const std::string auth = "Authorization: Bearer " + server->api_token() + "\r\n";
    const std::string json_type = "Content-Type: application/json\r\n";
    // Each announces a body that never comes: only an answer given before reading it arrives.
    EXPECT_EQ(raw("POST /config HTTP/1.1\r\n" + host + json_type + "Content-Length: 20000000\r\n\r\n"),
              "HTTP/1.1 401 Unauthorized");
    EXPECT_EQ(
        raw("POST /config HTTP/1.1\r\nHost: evil.example\r\n" + auth + json_type + "Content-Length: 5000\r\n\r\n"),
        "HTTP/1.1 421 Misdirected Request");
    EXPECT_EQ(raw("POST /config HTTP/1.1\r\n" + host + auth + json_type + "Transfer-Encoding: chunked\r\n\r\n"),
              "HTTP/1.1 411 Length Required");
    EXPECT_EQ(raw("POST /config HTTP/1.1\r\n" + host + json_type + "Transfer-Encoding: chunked\r\n\r\n"),
              "HTTP/1.1 411 Length Required");
    // A chunked body is refused even when it would be small and well formed.
    auto chunked = raw("POST /email/u/flag HTTP/1.1\r\n" + host + auth + json_type +
                       "Transfer-Encoding: chunked\r\n\r\n13\r\n{\"flag\": \"applied\"}\r\n0\r\n\r\n");
    EXPECT_EQ(chunked, "HTTP/1.1 411 Length Required");
    EXPECT_EQ(get_json("/email/flags")["flags"], json::object());
}

// The data folder holds mail, resumes and keys: nothing in it is for other local users.
TEST_F(HttpApiTest, PrivateFilesAreOwnerOnlyAndOlderOnesAreTightenedAtStart) {
    namespace fs = std::filesystem;
    const auto owner_only_file = fs::perms::owner_read | fs::perms::owner_write;
    auto mode = [](const fs::path& path) { return fs::status(path).permissions() & fs::perms::all; };
    post_json("/config", json{{"scan", {{"hours_back", 24}}}});
    auto upload = server->post_file("/resume/upload", "file", "cv.pdf", quillory::testing::make_pdf({"Jane Doe, C++"}));
    ASSERT_EQ(upload.status, 200) << upload.body;
    const fs::path uploaded = upload.json_body()["path"].get<std::string>();
    for (const fs::path& file : {dir.path() / "config.json", dir.path() / "Quillory.db", uploaded})
        EXPECT_EQ(mode(file), owner_only_file) << file;
    EXPECT_EQ(mode(dir.path()), fs::perms::owner_all);
    EXPECT_EQ(mode(uploaded.parent_path()), fs::perms::owner_all) << uploaded.parent_path();

    server->stop();
    const fs::path old_cache = dir.path() / "data" / "resume_cache.json";
    quillory::testing::write_text(old_cache, "{}");
    for (const fs::path& path : {dir.path() / "config.json", dir.path() / "Quillory.db", uploaded, old_cache})
        fs::permissions(
            path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
    for (const fs::path& path : {dir.path(), dir.path() / "data"}) fs::permissions(path, fs::perms::all);
    start();
    for (const fs::path& file : {dir.path() / "config.json", dir.path() / "Quillory.db", uploaded, old_cache})
        EXPECT_EQ(mode(file), owner_only_file) << file;
    for (const fs::path& folder : {dir.path(), dir.path() / "data"}) EXPECT_EQ(mode(folder), fs::perms::owner_all);
}

TEST_F(HttpApiTest, OversizedJsonBodiesAreRefused) {
    std::string big = R"({"pad": ")" + std::string(11 * 1024 * 1024, 'x') + R"("})";
    auto result = server->post("/config", big);
    EXPECT_EQ(result.status, 413);
    EXPECT_EQ(get_json("/status")["api_key_set"], false) << "the service still answers";
}

TEST_F(HttpApiTest, LandingPageForwardsQueryAndFragmentToTheApp) {
    auto page = server->get("/auth/callback?code=abc%2F123&state=x");
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(page.headers["Content-Type"], "text/html; charset=utf-8");
    for (const char* text :
         {"<title>Quillory — Signing In</title>", ">Quillory<", "✓", "Sign-in successful", "Returning you to the app…",
          "You can close this tab.", "#12121f", "#1e1e35", "1px solid #2e2e50", "border-radius: 16px", "#7c6af7",
          "#e0e0e0", "#888", "\"quillory://login-callback\" + window.location.search + window.location.hash", "400)"})
        EXPECT_NE(page.body.find(text), std::string::npos) << text;
}

TEST_F(HttpApiTest, OpenApiDescribesEveryEndpoint) {
    auto doc = get_json("/openapi.json");
    EXPECT_EQ(doc["info"]["title"], "Brevanta API");
    EXPECT_EQ(doc["info"]["version"], "1.0.0");
    for (auto [path, method] : std::vector<std::pair<const char*, const char*>>{{"/status", "get"},
                                                                                {"/config", "post"},
                                                                                {"/email/{uid}/flag", "delete"},
                                                                                {"/results/run/{run_id}", "get"},
                                                                                {"/sync/import", "post"},
                                                                                {"/auth/callback", "get"}})
        EXPECT_TRUE(doc["paths"][path].contains(method)) << path << " " << method;
    EXPECT_EQ(doc["components"]["securitySchemes"]["apiToken"]["scheme"], "bearer");
    EXPECT_EQ(doc["security"], json::parse(R"([{"apiToken": []}])"));
    EXPECT_EQ(doc["paths"]["/auth/callback"]["get"]["security"], json::array()) << "open to the browser";
    EXPECT_EQ(doc["paths"]["/openapi.json"]["get"]["security"], json::array());
    EXPECT_FALSE(doc["paths"]["/config/api-keys"]["get"].contains("security")) << "the document-wide token";
}

TEST_F(HttpApiTest, MalformedConfigFileGivesDefaultsAndIsRepairedBySaving) {
    quillory::testing::write_text(dir / "config.json", "{\"scan\": [broken");
    EXPECT_EQ(get_json("/config")["scan"]["hours_back"], 48);
    post_json("/config", json{{"location", {{"city", "Denver"}}}});
    auto repaired = json::parse(quillory::testing::read_text(dir / "config.json"));
    EXPECT_EQ(repaired["location"]["city"], "Denver");
}

TEST_F(HttpApiTest, ALockedDatabaseGivesAServerErrorNotAHang) {
    sqlite3* db = nullptr;
    sqlite3_open((dir / "Quillory.db").c_str(), &db);
    sqlite3_exec(db, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr);
    auto result = server->post_json("/email/u/flag", json{{"flag", "applied"}});
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    EXPECT_EQ(result.status, 500);
    EXPECT_NE(result.json_body()["detail"].get<std::string>().find("locked"), std::string::npos) << result.body;
    EXPECT_EQ(post_json("/email/u/flag", json{{"flag", "applied"}})["ok"], true) << "the service keeps running";
}

TEST_F(HttpApiTest, StopsCleanlyOnTerminateAndInterrupt) {
    for (int signal_number : {SIGTERM, SIGINT}) {
        int status = server->stop(signal_number);
        ASSERT_TRUE(WIFEXITED(status)) << "signal " << signal_number;
        EXPECT_EQ(WEXITSTATUS(status), 0);
        start();
    }
}

// Raw bytes on a fresh connection, as clients that send no Content-Length write them.
std::string raw_exchange(int port, const std::string& request) {
    RawConnection connection(port);
    connection.send(request);
    return connection.read_answer(3000);
}

TEST_F(HttpApiTest, BodilessRequestsWithoutContentLengthAreAnsweredAtOnce) {
    auto host = "Host: 127.0.0.1:" + std::to_string(server->port()) + "\r\nAuthorization: Bearer " +
                server->api_token() + "\r\n";
    auto flagged = server->post_json("/email/u1/flag", json{{"flag", "applied"}});
    ASSERT_EQ(flagged.status, 200);
    for (std::string request :
         {"POST /scan/reset-seen HTTP/1.1\r\n" + host + "\r\n", "DELETE /email/u1/flag HTTP/1.1\r\n" + host + "\r\n"}) {
        auto answer = raw_exchange(server->port(), request);
        EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << request << " answered: " << answer;
    }
    EXPECT_EQ(get_json("/email/flags")["flags"], json::object());
}

class CommandLineTest : public ::testing::Test {
protected:
    TempDir dir;
};

TEST_F(CommandLineTest, OptionFormsAndFolders) {
    auto data = dir / "data";
    auto db = dir / "db";
    for (auto arguments : std::vector<std::vector<std::string>>{
             {"--data-dir", data.string(), "--db-dir", db.string(), "--unknown", "stray"},
             {"--data-dir=" + data.string(), "--db-dir=" + db.string(), "-x"}}) {
        ServerProcess server(dir.path(), {arguments, {}, false});
        ASSERT_TRUE(server.wait_ready()) << server.stderr_text();
        EXPECT_EQ(server.get("/status").json_body()["db_dir"], db.string());
        EXPECT_EQ(server.post_json("/config", json{{"theme_mode", "dark"}}).status, 200);
        EXPECT_TRUE(std::filesystem::exists(data / "config.json"));
        EXPECT_TRUE(std::filesystem::exists(db / "Quillory.db"));
        EXPECT_FALSE(std::filesystem::exists(data / "Quillory.db"));
    }
}

TEST_F(CommandLineTest, ConfiguredDataFolderHoldsTheDatabaseWithoutCommandLineFolders) {
    auto chosen = dir / "chosen";
    quillory::testing::write_text(dir / "config.json", R"({"data_folder": ")" + chosen.string() + R"("})");
    ServerProcess server(dir.path(), {{}, {{"QUILLORY_DATA_DIR", dir.path().string()}}, false});
    ASSERT_TRUE(server.wait_ready()) << server.stderr_text();
    EXPECT_EQ(server.get("/status").json_body()["db_dir"], chosen.string());
}

// The chosen folder will hold the mail database: it and every parent it lacked are made
// owner-only.
TEST_F(CommandLineTest, AConfiguredDataFolderIsCreatedOwnerOnly) {
    namespace fs = std::filesystem;
    auto chosen = dir / "chosen" / "nested";
    quillory::testing::write_text(dir / "config.json", R"({"data_folder": ")" + chosen.string() + R"("})");
    ServerProcess server(dir.path(), {{}, {{"QUILLORY_DATA_DIR", dir.path().string()}}, false});
    ASSERT_TRUE(server.wait_ready()) << server.stderr_text();
    EXPECT_TRUE(fs::exists(chosen / "Quillory.db"));
    for (const fs::path& made : {chosen, chosen.parent_path()})
        EXPECT_EQ(fs::status(made).permissions() & fs::perms::all, fs::perms::owner_all) << made;
}

TEST_F(CommandLineTest, ADatabaseFolderThatCannotBeCreatedGives500AndTheServiceLives) {
    quillory::testing::write_text(dir / "a-file", "x");
    auto impossible = (dir / "a-file" / "db").string();
    ServerProcess server(dir.path(), {{"--data-dir", dir.path().string(), "--db-dir", impossible}, {}, false});
    ASSERT_TRUE(server.wait_ready()) << server.stderr_text();
    auto status = server.get("/status");
    EXPECT_EQ(status.status, 500);
    EXPECT_FALSE(status.json_body()["detail"].get<std::string>().empty());
    EXPECT_EQ(server.get("/config").status, 200) << "what does not need the database still works";
}

TEST_F(CommandLineTest, APortInUseStopsStartUpWithAMessage) {
    ServerProcess first(dir.path());
    ASSERT_TRUE(first.wait_ready());
    TempDir other;
    ServerProcess second(other.path(), {{}, {{"QUILLORY_PORT", std::to_string(first.port())}}, true});
    EXPECT_FALSE(second.wait_ready(3000));
    EXPECT_NE(second.stderr_text().find("cannot listen"), std::string::npos) << second.stderr_text();
}

}  // namespace
