#include "engine/store/account_rules.h"

#include <gtest/gtest.h>

#include "engine/store/config_manager.h"

using namespace quillory;

TEST(AccountRulesTest, OnlyBulletsMeanTheMaskedPassword) {
    struct Case {
        std::string text;
        bool masked;
    } cases[] = {
        {config_manager::kMaskedPlaceholder, true},
        {"\u2022", true},
        {"\u2022\u2022\u2022", true},
        {"", false},               // an empty field clears nothing and means nothing
        {"\u2022\u2022x", false},  // a password that merely starts with bullets is typed
        {"x\u2022\u2022", false},
        {"hunter2", false},
        {"\xe2\x80", false},  // a cut bullet
        {"\u2022\xe2\x80", false},
        {"\u2023\u2023", false},  // a neighbour of the bullet
    };
    for (auto& c : cases) EXPECT_EQ(account_rules::is_masked_password(c.text), c.masked) << c.text;
}

TEST(AccountRulesTest, SameMailboxIgnoresCaseOfAddressAndHostOnly) {
    struct Case {
        const char *address, *host, *saved_address, *saved_host;
        bool same;
    } cases[] = {
        {"me@example.org", "imap.example.org", "me@example.org", "imap.example.org", true},
        {"Me@Example.ORG", "IMAP.example.org", "me@example.org", "imap.example.org", true},
        {"me@example.org", "imap.evil.test", "me@example.org", "imap.example.org", false},
        {"you@example.org", "imap.example.org", "me@example.org", "imap.example.org", false},
        {"me@example.org", "", "me@example.org", "imap.example.org", false},
        {"me@example.org ", "imap.example.org", "me@example.org", "imap.example.org", false},
    };
    for (auto& c : cases)
        EXPECT_EQ(account_rules::same_mailbox(c.address, c.host, c.saved_address, c.saved_host), c.same)
            << c.address << " " << c.host;
}
