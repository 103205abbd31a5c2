#include "engine/store/keychain_store.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

using namespace std::string_literals;

#include "fake_keychain.h"

using namespace quillory;
using quillory::testing::FakeKeychain;

namespace {

struct Rig {
    FakeKeychain* keychain = nullptr;
    std::unique_ptr<credential_store::Store> store;

    explicit Rig(const std::string& scope = "/home/me/config.json") {
        auto api = std::make_unique<FakeKeychain>();
        keychain = api.get();
        store = keychain::make_store(std::move(api), scope);
    }
};

TEST(KeychainStore, SecretsAreReadBackAfterTheyAreWritten) {
    Rig rig;
    EXPECT_TRUE(rig.store->read_all().empty()) << "an empty keychain is not an error";
    rig.store->write("anthropic_api_key", "sk-ant-1");
    rig.store->write("imap:me@x.org@imap.x.org", "pw\0with-nul"s);
    auto items = rig.store->read_all();
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items.at("anthropic_api_key"), "sk-ant-1");
    EXPECT_EQ(items.at("imap:me@x.org@imap.x.org"), "pw\0with-nul"s);
    EXPECT_EQ(rig.store->description(), "Keychain");
}

TEST(KeychainStore, WritingAnExistingItemReplacesItsSecret) {
    Rig rig;
    rig.store->write("anthropic_api_key", "old");
    rig.store->write("anthropic_api_key", "new");
    EXPECT_EQ(rig.store->read_all().at("anthropic_api_key"), "new");
    EXPECT_EQ(rig.keychain->items.size(), 1u);
}

TEST(KeychainStore, RemovingIsQuietForAMissingItemAndTouchesOnlyItsOwn) {
    Rig rig;
    rig.store->write("anthropic_api_key", "k");
    rig.store->write("jsearch_api_key", "j");
    EXPECT_NO_THROW(rig.store->remove("adzuna_app_key"));
    rig.store->remove("anthropic_api_key");
    auto items = rig.store->read_all();
    EXPECT_EQ(items.count("anthropic_api_key"), 0u);
    EXPECT_EQ(items.at("jsearch_api_key"), "j");
}

TEST(KeychainStore, ScopesKeepTheirItemsApart) {
    auto shared = std::make_unique<FakeKeychain>();
    FakeKeychain* keychain = shared.get();
    auto first = keychain::make_store(std::move(shared), "/a/config.json");
    first->write("anthropic_api_key", "first");
    // A second store over the same keychain items, for another configuration file.
    struct Forward final : keychain::Api {
        FakeKeychain& to;
        explicit Forward(FakeKeychain& k) : to(k) {}
        int copy_matching(const keychain::Query& q, std::vector<keychain::Match>& r) override {
            return to.copy_matching(q, r);
        }
        int add(const keychain::Query& q) override { return to.add(q); }
        int update(const keychain::Query& q, const std::string& d) override { return to.update(q, d); }
        int remove(const keychain::Query& q) override { return to.remove(q); }
    };
    auto second = keychain::make_store(std::make_unique<Forward>(*keychain), "/b/config.json");
    EXPECT_TRUE(second->read_all().empty());
    second->write("anthropic_api_key", "second");
    EXPECT_EQ(first->read_all().at("anthropic_api_key"), "first");
    EXPECT_EQ(second->read_all().at("anthropic_api_key"), "second");
}

TEST(KeychainStore, AGlanceNamesTheItemsWithoutReadingAnySecret) {
    Rig rig;
    rig.store->write("anthropic_api_key", "k");
    rig.store->write("imap:a@b@c", "p");
    auto glance = rig.store->glance();
    EXPECT_TRUE(glance.secrets.empty());
    EXPECT_EQ(glance.unread, (std::set<std::string>{"anthropic_api_key", "imap:a@b@c"}));
}

TEST(KeychainStore, AFailingKeychainIsAnErrorNotAnEmptyStore) {
    struct Refusing final : keychain::Api {
        int copy_matching(const keychain::Query&, std::vector<keychain::Match>&) override { return -25308; }
        int add(const keychain::Query&) override { return -25308; }
        int update(const keychain::Query&, const std::string&) override { return -25308; }
        int remove(const keychain::Query&) override { return -25308; }
    };
    auto store = keychain::make_store(std::make_unique<Refusing>(), "/x/config.json");
    EXPECT_THROW(store->read_all(), std::runtime_error);
    EXPECT_THROW(store->glance(), std::runtime_error);
    EXPECT_THROW(store->write("anthropic_api_key", "k"), std::runtime_error);
    EXPECT_THROW(store->remove("anthropic_api_key"), std::runtime_error);
}

// The fake must refuse what Apple refuses, or the tests above prove nothing.
TEST(FakeKeychain, KeepsApplesRules) {
    FakeKeychain keychain;
    std::vector<keychain::Match> out;
    keychain::Query all = keychain::items_of("svc");
    all.limit = keychain::MatchLimit::all;
    all.return_attributes = true;
    EXPECT_EQ(keychain.copy_matching(all, out), keychain::kItemNotFound);

    keychain::Query item = keychain::items_of("svc", "acct");
    item.data = "secret";
    EXPECT_EQ(keychain.add(item), keychain::kSuccess);
    EXPECT_EQ(keychain.add(item), keychain::kDuplicateItem);

    all.return_data = true;
    EXPECT_EQ(keychain.copy_matching(all, out), keychain::kParam) << "data for every match at once";
    keychain::Query one = keychain::items_of("svc", "acct");
    one.limit = keychain::MatchLimit::one;
    one.return_data = true;
    out.clear();
    EXPECT_EQ(keychain.copy_matching(one, out), keychain::kSuccess);
    EXPECT_EQ(out.at(0).data, "secret");
    EXPECT_EQ(keychain.remove(keychain::items_of("svc", "other")), keychain::kItemNotFound);
    EXPECT_EQ(keychain.update(keychain::items_of("svc", "other"), "x"), keychain::kItemNotFound);
}

}  // namespace
