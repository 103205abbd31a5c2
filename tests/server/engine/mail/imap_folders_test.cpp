/*
 * Checks two helpers on plain strings, without a server: how a folder name is cut out of an IMAP
 * LIST line, and whether a login refusal asks for an app password. Folder names are tested one
 * line at a time first, then as the sorted set built from several lines.
 */
#include "engine/mail/imap_folders.h"

#include <gtest/gtest.h>

#include "engine/mail/account_check.h"

using namespace quillory;

TEST(ImapFolders, NamesFollowTheQuotingRules) {
    struct Case {
        std::string line;
        std::optional<std::string> name;
    };
    // A quoted name is the text between the last two quotes, so the line with inner quotes yields
    // " quotes"; an unquoted name is the last word. Names come back as sent, &AOQ-rger still
    // encoded, and an empty name, an empty line or a lone quote gives nullopt.
    for (const Case& c : std::vector<Case>{
             {R"((\HasNoChildren) "/" "INBOX")", "INBOX"},
             {R"((\HasNoChildren) "/" "Sent Messages")", "Sent Messages"},
             {R"((\HasNoChildren) "/" INBOX)", "INBOX"},
             {R"((\HasNoChildren) "/" "Quoted"   )", "Quoted"},
             {R"((\HasNoChildren) "." Archive.2024)", "Archive.2024"},
             {R"((\HasNoChildren) NIL Plain)", "Plain"},
             {R"((\Noselect) "/" "&AOQ-rger")", "&AOQ-rger"},
             {R"((\HasNoChildren) "/" "with \"inner\" quotes")", " quotes"},
             {"", std::nullopt},
             {R"((\HasNoChildren) "/" "")", std::nullopt},
             {"\"", std::nullopt},
         }) {
        EXPECT_EQ(imap_folders::folder_name(c.line), c.name) << c.line;
    }
}

TEST(ImapFolders, DistinctNamesAscending) {
    // INBOX arrives once quoted and once bare and must count once, so four lines give three names.
    EXPECT_EQ(imap_folders::folder_names({R"((\HasNoChildren) "/" "INBOX")", R"((\HasNoChildren) "/" "Sent Messages")",
                                          R"((\HasNoChildren) "/" INBOX)", R"(() "/" "Archive")"}),
              (std::vector<std::string>{"Archive", "INBOX", "Sent Messages"}));
}

TEST(AccountCheck, AppPasswordMarkers) {
    struct Case {
        const char* refusal;
        bool app_password;
    };
    // An ordinary credentials failure and an empty refusal must not match, or a mistyped password
    // would be reported as a missing app password.
    for (const Case& c : std::vector<Case>{
             {"[ALERT] Application-specific password required: https://support.google.com/accounts/answer/185833",
              true},
             {"[ALERT] Please log in via your web browser: https://support.google.com/mail/accounts/answer/78754",
              true},
             {"[AUTHENTICATIONFAILED] Invalid credentials (Failure)", false},
             {"Web login required", true},
             {"[WEBLOGIN] see https://example.com", true},
             {"Authentication failed.", false},
             {"", false},
         }) {
        EXPECT_EQ(account_check::needs_app_password(c.refusal), c.app_password) << c.refusal;
    }
}
