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

TEST(CredentialStore, AccountItemsAreNamedByLowerCaseIdentity) {
    EXPECT_EQ(credential_store::account_item("Me@Example.COM", "IMAP.example.com"),
              "imap:me@example.com@imap.example.com");
}

}  // namespace
