#include "engine/store/config_manager.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <set>

#include "engine/base/digest.h"
#include "engine/store/credential_store.h"
#include "test_support.h"

using namespace quillory;
using quillory::testing::ScopedEnv;
using quillory::testing::TempDir;

namespace {

class ConfigManagerTest : public ::testing::Test {
protected:
    TempDir dir;
    ScopedEnv data_dir{"QUILLORY_DATA_DIR", dir.path().string()};
    ScopedEnv no_key{"ANTHROPIC_API_KEY", std::nullopt};
    std::filesystem::path file = dir / "config.json";

    void write(const std::string& text) { quillory::testing::write_text(file, text); }
    json on_disk() { return json::parse(quillory::testing::read_text(file)); }
};

TEST_F(ConfigManagerTest, MissingFileYieldsExactlyTheDefaults) {
    auto config = config_manager::load();
    EXPECT_EQ(config, config_manager::defaults());
    EXPECT_EQ(config_manager::get_active_resume_path(config), "");
    EXPECT_TRUE(config_manager::get_enabled_accounts(config).empty());
    EXPECT_EQ(config["scan"]["match_sensitivity"], "balanced");
    EXPECT_EQ(config["salary"]["min_annual"], 100000.0);
    EXPECT_FALSE(config.contains("jsearch_api_key"));
}

TEST_F(ConfigManagerTest, NestedObjectsMergeKeyByKeyAndUnknownKeysSurvive) {
    write(R"({"scan": {"hours_back": 12}, "custom": [1, 2], "location": {"city": "Austin"}})");
    auto config = config_manager::load();
    EXPECT_EQ(config["scan"]["hours_back"], 12);
    EXPECT_EQ(config["scan"]["max_per_account"], 100);
    EXPECT_EQ(config["scan"]["auto_scan_enabled"], false);
    EXPECT_EQ(config["scan"]["interval_hours"], 4);
    EXPECT_EQ(config["scan"]["match_sensitivity"], "balanced");
    EXPECT_EQ(config["location"]["city"], "Austin");
    EXPECT_EQ(config["location"]["range_miles"], 25);
    EXPECT_EQ(config["custom"], json::array({1, 2}));
}

TEST_F(ConfigManagerTest, MalformedFilesYieldDefaultsAndTheNextSaveRepairsThem) {
    for (const char* text : {"{not json", "[1, 2, 3]", "\"text\"", "", "\xff\xfe"}) {
        write(text);
        EXPECT_EQ(config_manager::load(), config_manager::defaults()) << text;
    }
    auto config = config_manager::load();
    config["location"]["city"] = "Boise";
    config_manager::save(config);
    EXPECT_EQ(on_disk()["location"]["city"], "Boise");
    EXPECT_EQ(config_manager::load()["location"]["city"], "Boise");
}

TEST_F(ConfigManagerTest, EnabledAccountsAndActiveResume) {
    write(R"({
      "accounts": [{"label": "a"}, {"label": "b", "enabled": false}, {"label": "c", "enabled": true}, "junk"],
      "resumes": [{"path": "/r/one.pdf", "active": false}, {"path": "/r/two.pdf", "active": true}],
      "resume_pdf_path": "/r/legacy.pdf"
    })");
    auto config = config_manager::load();
    auto enabled = config_manager::get_enabled_accounts(config);
    ASSERT_EQ(enabled.size(), 2u);
    EXPECT_EQ(enabled[0]["label"], "a");
    EXPECT_EQ(enabled[1]["label"], "c");
    EXPECT_EQ(config_manager::get_active_resume_path(config), "/r/two.pdf");
}

TEST_F(ConfigManagerTest, ActiveResumeFallsBackToLegacyPathOnlyWithoutResumesKey) {
    json without = {{"resume_pdf_path", "/r/legacy.pdf"}};
    EXPECT_EQ(config_manager::get_active_resume_path(without), "/r/legacy.pdf");
    write(R"({"resume_pdf_path": "/r/legacy.pdf"})");
    EXPECT_EQ(config_manager::get_active_resume_path(config_manager::load()), "");
}

TEST_F(ConfigManagerTest, SecretsGoToTheStoreNeverIntoTheFile) {
    auto config = config_manager::load();
    config["anthropic_api_key"] = "sk-ant-secret";
    config["jsearch_api_key"] = "js-secret";
    config["adzuna_app_id"] = "app-id";
    config["adzuna_app_key"] = "az-secret";
    config["accounts"] = json::array({json{{"label", "Work"},
                                           {"address", "Me@Example.com"},
                                           {"imap_host", "imap.example.com"},
                                           {"password", "imap-secret"}}});
    config["label_ü"] = "ünïcödé";
    config_manager::save(config);

    auto text = quillory::testing::read_text(file);
    for (const char* secret : {"sk-ant-secret", "js-secret", "az-secret", "imap-secret"})
        EXPECT_EQ(text.find(secret), std::string::npos) << secret;
    EXPECT_NE(text.find("app-id"), std::string::npos) << "the app id is not a secret";
    EXPECT_NE(text.find("\\u00fcn\\u00efc\\u00f6d\\u00e9"), std::string::npos) << "non-ASCII is escaped";
    EXPECT_NE(text.find("\n  \"location\": {\n    \"city\""), std::string::npos) << "indented by two spaces";

    auto loaded = config_manager::load();
    EXPECT_EQ(loaded["anthropic_api_key"], "sk-ant-secret");
    EXPECT_EQ(loaded["jsearch_api_key"], "js-secret");
    EXPECT_EQ(loaded["adzuna_app_key"], "az-secret");
    EXPECT_EQ(loaded["accounts"][0]["password"], "imap-secret");
    EXPECT_EQ(loaded["label_ü"], "ünïcödé");
}

TEST_F(ConfigManagerTest, PlainPasswordOfAnOldFileIsUsedThenMovedToTheStore) {
    write(R"({"anthropic_api_key": "old-plain-key",
              "accounts": [{"label": "Home", "address": "h@x.org", "imap_host": "mail.x.org", "password": "plain-pw"}]})");
    auto config = config_manager::load();
    EXPECT_EQ(config["anthropic_api_key"], "old-plain-key");
    EXPECT_EQ(config["accounts"][0]["password"], "plain-pw");
    config_manager::save(config);
    auto text = quillory::testing::read_text(file);
    EXPECT_EQ(text.find("plain-pw"), std::string::npos);
    EXPECT_EQ(text.find("old-plain-key"), std::string::npos);
    EXPECT_EQ(config_manager::load()["accounts"][0]["password"], "plain-pw");
}

TEST_F(ConfigManagerTest, EnvironmentOverridesApplyToTheLoadedConfiguration) {
    write(R"({"accounts": [{"label": "Work Mail", "address": "w@x.org", "imap_host": "h"},
                           {"address": "nolabel@x.org", "imap_host": "h"}]})");
    ScopedEnv key("ANTHROPIC_API_KEY", "env-key");
    ScopedEnv work("WORK_MAIL_PW", "env-pw");
    ScopedEnv empty_label("_PW", "for-the-unlabelled");
    auto config = config_manager::load();
    EXPECT_EQ(config["anthropic_api_key"], "env-key");
    EXPECT_EQ(config["accounts"][0]["password"], "env-pw");
    EXPECT_EQ(config["accounts"][1]["password"], "for-the-unlabelled");
}

TEST_F(ConfigManagerTest, SecretsFromTheEnvironmentAreNeverWrittenToTheStore) {
    write(R"({"accounts": [{"label": "Work", "address": "w@x.org", "imap_host": "h"},
                           {"label": "Home", "address": "home@x.org", "imap_host": "h"}]})");
    auto seeded = config_manager::load();
    seeded["accounts"][1]["password"] = "stored-home-pw";
    config_manager::save(seeded);
    {
        ScopedEnv key("ANTHROPIC_API_KEY", "env-key");
        ScopedEnv work("WORK_PW", "env-work-pw");
        ScopedEnv home("HOME_PW", "env-home-pw");
        auto config = config_manager::load();
        config["resume_pdf_path"] = "/resumes/cv.pdf";  // any unrelated change, as an upload makes
        config_manager::save(config);
    }
    auto items = credential_store::open_for_config(file)->read_all();
    EXPECT_EQ(items.count("anthropic_api_key"), 0u);
    EXPECT_EQ(items.count(credential_store::account_item("w@x.org", "h")), 0u);
    EXPECT_EQ(items.at(credential_store::account_item("home@x.org", "h")), "stored-home-pw")
        << "an environment value neither overwrites nor deletes the stored one";
    auto after = config_manager::load();
    EXPECT_EQ(after["anthropic_api_key"], "");
    EXPECT_EQ(after["resume_pdf_path"], "/resumes/cv.pdf");

    // A value the user types over the environment's is theirs and is kept.
    ScopedEnv key("ANTHROPIC_API_KEY", "env-key");
    auto config = config_manager::load();
    config["anthropic_api_key"] = "typed-key";
    config_manager::save(config);
    EXPECT_EQ(credential_store::open_for_config(file)->read_all().at("anthropic_api_key"), "typed-key");
}

// The environment's value is known by its mark, not by the variable of the label the account has
// when it is saved: renamed, its password still is not stored.
TEST_F(ConfigManagerTest, APasswordFromTheEnvironmentStaysThereWhenItsAccountIsRenamed) {
    write(R"({"accounts": [{"label": "Work", "address": "w@x.org", "imap_host": "h"}]})");
    const std::string item = credential_store::account_item("w@x.org", "h");
    {
        ScopedEnv work("WORK_PW", "env-work-pw");
        auto config = config_manager::load();
        EXPECT_EQ(config["accounts"][0]["password"], "env-work-pw");
        config["accounts"][0]["label"] = "Office";
        config_manager::save(config);
        EXPECT_EQ(credential_store::open_for_config(file)->read_all().count(item), 0u);
        auto text = quillory::testing::read_text(file);
        EXPECT_EQ(text.find(config_manager::kFromEnvironmentKey), std::string::npos) << "marks never reach the file";
        EXPECT_EQ(text.find("env-work-pw"), std::string::npos);

        // A password typed over it is the user's.
        config["accounts"][0]["password"] = "typed-pw";
        config_manager::save(config);
        EXPECT_EQ(credential_store::open_for_config(file)->read_all().at(item), "typed-pw");
    }
    EXPECT_EQ(config_manager::load()["accounts"][0]["label"], "Office");
}

// Only the process that loaded a value marks it: a mark written into the file means nothing.
TEST_F(ConfigManagerTest, AMarkInTheFileIsIgnored) {
    const json key_mark = {{"anthropic_api_key", digest::sha256_hex("typed-key")}};
    const json password_mark = {{"password", digest::sha256_hex("typed-pw")}};
    write(json{{config_manager::kFromEnvironmentKey, key_mark},
               {"accounts", json::array({json{{"label", "Work"},
                                              {"address", "w@x.org"},
                                              {"imap_host", "h"},
                                              {config_manager::kFromEnvironmentKey, password_mark}}})}}
              .dump());
    auto config = config_manager::load();
    config["anthropic_api_key"] = "typed-key";
    config["accounts"][0]["password"] = "typed-pw";
    config_manager::save(config);
    auto items = credential_store::open_for_config(file)->read_all();
    EXPECT_EQ(items.at("anthropic_api_key"), "typed-key");
    EXPECT_EQ(items.at(credential_store::account_item("w@x.org", "h")), "typed-pw");
}

TEST_F(ConfigManagerTest, EmptyOverrideVariablesAreIgnored) {
    ScopedEnv key("ANTHROPIC_API_KEY", "");
    EXPECT_EQ(config_manager::load()["anthropic_api_key"], "");
}

TEST_F(ConfigManagerTest, PasswordsFollowTheirAccountsAndRemovedAccountsLoseTheirItems) {
    auto config = config_manager::load();
    config["accounts"] = json::array({json{{"address", "a@x.org"}, {"imap_host", "h"}, {"password", "pa"}},
                                      json{{"address", "b@x.org"}, {"imap_host", "h"}, {"password", "pb"}}});
    config_manager::save(config);

    // Reordered and with the first account gone, as another process would write the file.
    write(R"({"accounts": [{"address": "B@x.org", "imap_host": "h"}, {"address": "c@x.org", "imap_host": "h"}]})");
    auto loaded = config_manager::load();
    EXPECT_EQ(loaded["accounts"][0]["password"], "pb") << "matched by identity, case-insensitive address";
    EXPECT_FALSE(loaded["accounts"][1].contains("password"));

    config_manager::save(loaded);
    auto store = credential_store::open_for_config(file);
    auto items = store->read_all();
    EXPECT_EQ(items.count(credential_store::account_item("a@x.org", "h")), 0u) << "a removed account's item is deleted";
    EXPECT_EQ(items.at(credential_store::account_item("b@x.org", "h")), "pb");
}

TEST_F(ConfigManagerTest, ClearingASecretRemovesItsItem) {
    auto config = config_manager::load();
    config["anthropic_api_key"] = "to-be-cleared";
    config_manager::save(config);
    config["anthropic_api_key"] = "";
    config_manager::save(config);
    EXPECT_EQ(config_manager::load()["anthropic_api_key"], "");
}

TEST_F(ConfigManagerTest, SaveLeavesNoTemporaryFilesAndCreatesTheFolder) {
    TempDir other;
    auto nested = other / "a" / "b";
    ScopedEnv env("QUILLORY_DATA_DIR", nested.string());
    config_manager::save(config_manager::defaults());
    std::vector<std::string> names;
    for (auto& entry : std::filesystem::directory_iterator(nested)) names.push_back(entry.path().filename().string());
    for (auto& name : names) EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
    EXPECT_TRUE(std::filesystem::exists(nested / "config.json"));
}

TEST_F(ConfigManagerTest, WithoutASecretServiceSecretsLandInAnOwnerOnlyFile) {
    ScopedEnv no_bus("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
    auto config = config_manager::load();
    config["anthropic_api_key"] = "fallback-secret";
    config_manager::save(config);
    auto credentials = dir / "credentials.json";
    ASSERT_TRUE(std::filesystem::exists(credentials));
    struct stat info {};
    ASSERT_EQ(stat(credentials.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600);
    EXPECT_EQ(quillory::testing::read_text(file).find("fallback-secret"), std::string::npos);
    EXPECT_EQ(config_manager::load()["anthropic_api_key"], "fallback-secret");
}

// A store that can be made to fail or to hold some items locked, as a keyring does before the user
// unlocks it; its items live on in `items` across openings, like a real store's.
struct FlakyStore final : credential_store::Store {
    struct Shared {
        std::map<std::string, std::string> items;
        bool fail_reads = false;
        std::set<std::string> locked;
        int unlock_reads = 0;
    };
    explicit FlakyStore(Shared& shared) : m(shared) {}
    std::map<std::string, std::string> read_all() override {
        ++m.unlock_reads;
        if (m.fail_reads) throw std::runtime_error("D-Bus: no reply");
        if (!m.locked.empty()) throw std::runtime_error("credential store is locked");
        return m.items;
    }
    credential_store::Glance glance() override {
        if (m.fail_reads) throw std::runtime_error("D-Bus: no reply");
        credential_store::Glance glance;
        for (auto& [name, value] : m.items) {
            if (m.locked.count(name))
                glance.unread.insert(name);
            else
                glance.secrets[name] = value;
        }
        return glance;
    }
    void write(const std::string& item, const std::string& secret) override { m.items[item] = secret; }
    void remove(const std::string& item) override { m.items.erase(item); }
    std::string description() const override { return "flaky"; }
    Shared& m;
};

class UnreadableStoreTest : public ConfigManagerTest {
protected:
    FlakyStore::Shared shared;
    std::string account = credential_store::account_item("me@x.org", "imap.x.org");

    void SetUp() override {
        credential_store::set_store_opener([this](const auto&) { return std::make_unique<FlakyStore>(shared); });
        write(R"({"accounts": [{"label": "Me", "address": "me@x.org", "imap_host": "imap.x.org"}]})");
        shared.items = {{"anthropic_api_key", "sk-kept"}, {account, "pw-kept"}};
    }
    void TearDown() override { credential_store::set_store_opener(nullptr); }
};

TEST_F(UnreadableStoreTest, AFailedReadNeverTurnsIntoDeletedSecrets) {
    shared.fail_reads = true;
    auto config = config_manager::load();
    EXPECT_EQ(config["anthropic_api_key"], "");
    EXPECT_EQ(config[config_manager::kSecretsUnreadKey], true);

    // The store answers again by the time the change is saved, as after a D-Bus hiccup.
    shared.fail_reads = false;
    auto before = quillory::testing::read_text(file);
    config["resume_pdf_path"] = "/resumes/new.pdf";
    EXPECT_THROW(config_manager::save(config), config_manager::SecretsUnavailable);
    EXPECT_EQ(shared.items.at("anthropic_api_key"), "sk-kept");
    EXPECT_EQ(shared.items.at(account), "pw-kept");
    EXPECT_EQ(quillory::testing::read_text(file), before) << "nothing of the refused save is written";

    auto reread = config_manager::load();
    EXPECT_FALSE(reread.contains(config_manager::kSecretsUnreadKey));
    EXPECT_EQ(reread["anthropic_api_key"], "sk-kept");
    config_manager::save(reread);
    EXPECT_EQ(shared.items.at(account), "pw-kept");
}

TEST_F(UnreadableStoreTest, ALockedStoreShowsWhichSecretsAreSetWithoutAskingToUnlock) {
    shared.locked = {"anthropic_api_key", account};
    auto presence = config_manager::load(config_manager::SecretUse::presence);
    EXPECT_EQ(shared.unlock_reads, 0) << "a presence read must not open an unlock prompt";
    EXPECT_EQ(presence["anthropic_api_key"], config_manager::kMaskedPlaceholder);
    EXPECT_EQ(presence["accounts"][0]["password"], config_manager::kMaskedPlaceholder);
    EXPECT_FALSE(presence.contains("jsearch_api_key")) << "an item that does not exist stays unset";
    EXPECT_THROW(config_manager::save(presence), config_manager::SecretsUnavailable);

    auto values = config_manager::load();
    EXPECT_EQ(shared.unlock_reads, 1);
    EXPECT_EQ(values[config_manager::kSecretsUnreadKey], true);
    EXPECT_THROW(config_manager::save(values), config_manager::SecretsUnavailable);
    EXPECT_EQ(shared.items.size(), 2u);

    shared.locked.clear();
    auto unlocked = config_manager::load(config_manager::SecretUse::presence);
    EXPECT_EQ(unlocked["anthropic_api_key"], "sk-kept");
    EXPECT_FALSE(unlocked.contains(config_manager::kSecretsUnreadKey));
}

}  // namespace
