#include "engine/store/credential_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "test_support.h"

using namespace quillory;
using quillory::testing::TempDir;

namespace {

// The same behaviour is required of every store.
void exercise_store(credential_store::Store& store) {
    EXPECT_TRUE(store.read_all().empty());
    store.write("anthropic_api_key", "sk-1");
    store.write("imap:me@x.org@imap.x.org", "pässwörd \"quoted\" \\ slash");
    store.write("anthropic_api_key", "sk-2");
    auto items = store.read_all();
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items["anthropic_api_key"], "sk-2");
    EXPECT_EQ(items["imap:me@x.org@imap.x.org"], "pässwörd \"quoted\" \\ slash");
    store.remove("anthropic_api_key");
    store.remove("never-written");
    items = store.read_all();
    EXPECT_EQ(items.size(), 1u);
    EXPECT_EQ(items.count("anthropic_api_key"), 0u);
}

TEST(CredentialStore, FileStoreRoundTripsAndIsOwnerOnly) {
    TempDir dir;
    auto store = credential_store::open_file_store(dir / "credentials.json");
    exercise_store(*store);
    struct stat info {};
    ASSERT_EQ(stat((dir / "credentials.json").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600);
}

TEST(CredentialStore, FileStoreTreatsAGarbledFileAsEmpty) {
    TempDir dir;
    quillory::testing::write_text(dir / "credentials.json", "{garbled");
    auto store = credential_store::open_file_store(dir / "credentials.json");
    EXPECT_TRUE(store->read_all().empty());
    store->write("k", "v");
    EXPECT_EQ(store->read_all().at("k"), "v");
}

TEST(CredentialStore, SecretServiceRoundTripsAndKeepsScopesApart) {
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus: run through scripts/test";
    TempDir a, b;
    auto first = credential_store::open_platform_store((a / "config.json").string());
    auto second = credential_store::open_platform_store((b / "config.json").string());
    ASSERT_TRUE(first) << "a session bus is set but no Secret Service answered";
    ASSERT_TRUE(second);
    EXPECT_EQ(first->description(), "Secret Service");
    exercise_store(*first);
    auto glance = first->glance();
    EXPECT_TRUE(glance.unread.empty()) << "the test keyring is unlocked";
    EXPECT_EQ(glance.secrets, first->read_all());
    EXPECT_TRUE(second->read_all().empty()) << "another configuration's items must not show";
    second->write("anthropic_api_key", "other");
    EXPECT_EQ(first->read_all().count("anthropic_api_key"), 0u);
    second->remove("anthropic_api_key");
    first->remove("imap:me@x.org@imap.x.org");
}

TEST(CredentialStore, PlatformStoreIsAbsentWithoutASessionBus) {
    quillory::testing::ScopedEnv no_bus("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
    EXPECT_EQ(credential_store::open_platform_store("/tmp/x/config.json"), nullptr);
}

// A platform store whose willingness to take items the test decides, counting its requests for a place.
class PlatformStandIn final : public credential_store::Store {
public:
    struct Shared {
        std::map<std::string, std::string> items;
        bool accepts = false;
        int place_requests = 0;
    };
    explicit PlatformStandIn(Shared& shared) : m_shared(shared) {}
    std::map<std::string, std::string> read_all() override { return m_shared.items; }
    void write(const std::string& item, const std::string& secret) override {
        if (!m_shared.accepts) throw std::runtime_error("Object does not exist at path /collection/login");
        m_shared.items[item] = secret;
    }
    void remove(const std::string& item) override { m_shared.items.erase(item); }
    std::string description() const override { return "stand-in"; }
    bool accepts_writes() override { return m_shared.accepts; }
    void request_place_for_items() override { ++m_shared.place_requests; }

private:
    Shared& m_shared;
};

struct Combined {
    TempDir dir;
    PlatformStandIn::Shared platform;
    std::unique_ptr<credential_store::Store> store = credential_store::combine_with_file(
        std::make_unique<PlatformStandIn>(platform), credential_store::open_file_store(dir / "credentials.json"));
    std::map<std::string, std::string> in_file() {
        return credential_store::open_file_store(dir / "credentials.json")->read_all();
    }
};

TEST(CredentialStore, ACombinedStoreWritesToTheFileWhileThePlatformHasNoPlace) {
    Combined c;
    c.store->write("anthropic_api_key", "sk-1");
    c.store->write("imap:a@x@h", "pw");
    EXPECT_EQ(c.in_file(), (std::map<std::string, std::string>{{"anthropic_api_key", "sk-1"}, {"imap:a@x@h", "pw"}}));
    EXPECT_TRUE(c.platform.items.empty());
    EXPECT_GE(c.platform.place_requests, 1) << "the platform is asked for a place";
    EXPECT_EQ(c.store->read_all().at("anthropic_api_key"), "sk-1");
    EXPECT_EQ(c.store->glance().secrets.at("imap:a@x@h"), "pw");
    c.store->remove("imap:a@x@h");
    EXPECT_EQ(c.store->read_all().count("imap:a@x@h"), 0u);
}

TEST(CredentialStore, ACombinedStoreMovesTheFileIntoThePlatformOnceItTakesItems) {
    Combined c;
    c.store->write("anthropic_api_key", "sk-1");
    c.platform.items["jsearch_api_key"] = "js-old";
    c.store->write("jsearch_api_key", "js-new");  // lands in the file and must win over the old platform item
    EXPECT_EQ(c.store->read_all().at("jsearch_api_key"), "js-new");

    c.platform.accepts = true;
    auto glanced = c.store->glance();
    EXPECT_EQ(c.in_file().size(), 2u) << "a glance never writes";
    EXPECT_EQ(glanced.secrets.at("jsearch_api_key"), "js-new");

    auto items = c.store->read_all();
    EXPECT_EQ(items.at("anthropic_api_key"), "sk-1");
    EXPECT_EQ(items.at("jsearch_api_key"), "js-new");
    EXPECT_EQ(c.platform.items.at("jsearch_api_key"), "js-new");
    EXPECT_TRUE(c.in_file().empty()) << "kept once, in the platform";

    c.store->write("anthropic_api_key", "sk-2");
    EXPECT_EQ(c.platform.items.at("anthropic_api_key"), "sk-2");
    EXPECT_TRUE(c.in_file().empty());
}

TEST(CredentialStore, AccountItemsAreNamedByLowerCaseIdentity) {
    EXPECT_EQ(credential_store::account_item("Me@Example.COM", "IMAP.example.com"),
              "imap:me@example.com@imap.example.com");
}

}  // namespace
