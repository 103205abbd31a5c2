/*
 * Checks how a settings request is merged into the stored configuration, how the configuration is
 * masked for display, and how wrong types are reported. A client receives placeholders instead of
 * secrets and sends them back, so the merge has to find the stored value each placeholder stands
 * for. For accounts this depends on address and host, with the position used when neither is sent.
 * Most tests start from the same three stored accounts and compare the merged result with them;
 * the last one runs only the validation.
 */
#include "config_update.h"

#include <gtest/gtest.h>

#include "engine/store/config_manager.h"
#include "http_error.h"

using namespace quillory;
using namespace quillory::api;

namespace {

const std::string kMask = config_manager::kMaskedPlaceholder;

// Starts from the defaults and adds three accounts with different passwords, so a mix-up shows at
// once. The first two share a host and differ in address; the second also has its own port,
// folders and enabled state, which tells inherited values from defaults.
json stored_config() {
    json config = config_manager::defaults();
    config["anthropic_api_key"] = "stored-key";
    config["adzuna_app_id"] = "stored-id";
    config["accounts"] = json::array({
        json{{"label", "A"},
             {"address", "a@x.org"},
             {"password", "pa"},
             {"imap_host", "imap.x.org"},
             {"imap_port", 993},
             {"folders", {"INBOX"}},
             {"enabled", true}},
        json{{"label", "B"},
             {"address", "b@x.org"},
             {"password", "pb"},
             {"imap_host", "imap.x.org"},
             {"imap_port", 143},
             {"folders", {"INBOX", "Jobs"}},
             {"enabled", false}},
        json{{"label", "C"},
             {"address", "c@y.org"},
             {"password", "pc"},
             {"imap_host", "imap.y.org"},
             {"imap_port", 993},
             {"folders", {"INBOX"}},
             {"enabled", true}},
    });
    return config;
}

// The account as a client returns it unchanged: all fields as stored, with the placeholder in
// place of the password.
json masked_element(const json& account) {
    json element = account;
    element["password"] = kMask;
    return element;
}

TEST(ConfigUpdate, SecretKeysChangeOnlyWithARealValue) {
    struct Case {
        json value;
        std::string expected;
    };
    // A stored key is kept for an empty value, null, the full placeholder and any text that starts
    // with a bullet, such as a placeholder the user began to type over. Only other text replaces
    // it.
    for (const Case& c : std::vector<Case>{{"new-key", "new-key"},
                                           {"", "stored-key"},
                                           {kMask, "stored-key"},
                                           {"\u2022partly typed", "stored-key"},
                                           {nullptr, "stored-key"}}) {
        auto updated = apply_config_update(stored_config(), json{{"anthropic_api_key", c.value}});
        EXPECT_EQ(updated["anthropic_api_key"], c.expected) << c.value;
    }
    // This key is kept on an empty value as well, although masking shows it in clear text.
    EXPECT_EQ(apply_config_update(stored_config(), json{{"adzuna_app_id", ""}})["adzuna_app_id"], "stored-id");
    EXPECT_EQ(apply_config_update(stored_config(), json{{"adzuna_app_id", "new"}})["adzuna_app_id"], "new");
}

TEST(ConfigUpdate, SectionsMergeKeyByKeyAndPlainKeysAreStoredAsGiven) {
    // One scan key is sent, and the two checked beside it must keep the values from the defaults,
    // so a section is merged and not replaced.
    auto updated = apply_config_update(stored_config(), json{{"scan", {{"auto_scan_enabled", true}}},
                                                             {"resume_pdf_path", ""},
                                                             {"theme_mode", "dark"},
                                                             {"data_folder", "/data"},
                                                             {"resumes", json::array({json{{"path", "/x"}}})}});
    EXPECT_EQ(updated["scan"]["auto_scan_enabled"], true);
    EXPECT_EQ(updated["scan"]["hours_back"], 48);
    EXPECT_EQ(updated["scan"]["interval_hours"], 4);
    EXPECT_EQ(updated["theme_mode"], "dark");
    EXPECT_EQ(updated["data_folder"], "/data");
    EXPECT_EQ(updated["resumes"], json::array()) << "resumes change only through their own endpoints";
}

TEST(ConfigUpdate, MaskedPasswordsKeepTheirOwnAccountsPasswords) {
    // The stored accounts must come back exactly, which means that saving an untouched settings
    // screen changes nothing.
    auto stored = stored_config();
    json body = {{"accounts", json::array({masked_element(stored["accounts"][0]), masked_element(stored["accounts"][1]),
                                           masked_element(stored["accounts"][2])})}};
    auto updated = apply_config_update(stored, body);
    EXPECT_EQ(updated["accounts"], stored["accounts"]);
}

// The second account is now at index 0. Matching by position would give it "pa" from the removed
// account, while matching by identity gives "pb".
TEST(ConfigUpdate, RemovingTheFirstAccountDoesNotShiftPasswords) {
    auto stored = stored_config();
    json body = {
        {"accounts", json::array({masked_element(stored["accounts"][1]), masked_element(stored["accounts"][2])})}};
    auto updated = apply_config_update(stored, body);
    ASSERT_EQ(updated["accounts"].size(), 2u);
    EXPECT_EQ(updated["accounts"][0]["password"], "pb");
    EXPECT_EQ(updated["accounts"][1]["password"], "pc");
}

TEST(ConfigUpdate, AccountIdentityAndDefaults) {
    auto stored = stored_config();
    // Each element is sent alone, so it always sits at index 0 whichever stored account it belongs
    // to.
    struct Case {
        const char* name;
        json element;
        json expected;
    };
    // An account is recognised by address, ignoring case, together with host; the address is then
    // stored as typed. A recognised account supplies the missing keys, as in the fourth case,
    // where port 143 comes from the second account despite index 0. With another host nothing is
    // inherited, so the placeholder becomes an empty password and the rest comes from defaults.
    // Without address and host the position decides.
    std::vector<Case> cases = {
        {"address case differs", json{{"address", "A@X.ORG"}, {"imap_host", "imap.x.org"}, {"password", kMask}},
         json{{"label", "A"},
              {"address", "A@X.ORG"},
              {"password", "pa"},
              {"imap_host", "imap.x.org"},
              {"imap_port", 993},
              {"folders", {"INBOX"}},
              {"enabled", true}}},
        {"host changed: saved password not carried to another host",
         json{{"address", "a@x.org"}, {"imap_host", "evil.example"}, {"password", kMask}},
         json{{"label", ""},
              {"address", "a@x.org"},
              {"password", ""},
              {"imap_host", "evil.example"},
              {"imap_port", 993},
              {"folders", {"INBOX"}},
              {"enabled", true}}},
        {"new account with typed password", json{{"address", "new@z.org"}, {"imap_host", "z"}, {"password", "typed"}},
         json{{"label", ""},
              {"address", "new@z.org"},
              {"password", "typed"},
              {"imap_host", "z"},
              {"imap_port", 993},
              {"folders", {"INBOX"}},
              {"enabled", true}}},
        {"keys missing from the element come from its account",
         json{{"address", "b@x.org"}, {"imap_host", "imap.x.org"}, {"password", "changed"}},
         json{{"label", "B"},
              {"address", "b@x.org"},
              {"password", "changed"},
              {"imap_host", "imap.x.org"},
              {"imap_port", 143},
              {"folders", {"INBOX", "Jobs"}},
              {"enabled", false}}},
        {"no identity keeps its position", json{{"label", "Renamed"}},
         json{{"label", "Renamed"},
              {"address", "a@x.org"},
              {"password", "pa"},
              {"imap_host", "imap.x.org"},
              {"imap_port", 993},
              {"folders", {"INBOX"}},
              {"enabled", true}}},
    };
    for (auto& c : cases) {
        // The stored configuration is reused for all cases, so each one starts from the same three
        // accounts and not from the previous result.
        auto updated = apply_config_update(stored, json{{"accounts", json::array({c.element})}});
        ASSERT_EQ(updated["accounts"].size(), 1u) << c.name;
        EXPECT_EQ(updated["accounts"][0], c.expected) << c.name;
    }
    // An empty list does not remove the accounts; the stored ones stay.
    EXPECT_EQ(apply_config_update(stored, json{{"accounts", json::array()}})["accounts"], stored["accounts"]);
}

TEST(ConfigUpdate, MaskedConfigHidesEverySecret) {
    auto config = stored_config();
    // An empty secret must stay empty when masked, so that a client can tell a key that is set
    // from one that is not.
    config["jsearch_api_key"] = "";
    auto masked = masked_config(config);
    EXPECT_EQ(masked["anthropic_api_key"], kMask);
    EXPECT_EQ(masked["jsearch_api_key"], "");
    EXPECT_EQ(masked["adzuna_app_key"], "");
    EXPECT_EQ(masked["adzuna_app_id"], "stored-id");
    for (auto& account : masked["accounts"]) EXPECT_EQ(account["password"], kMask);
    // Searches the whole serialised text for the first account's password with its closing quote,
    // which would also find a copy outside the password field.
    EXPECT_EQ(json_util::dump_compact(masked).find("pa\""), std::string::npos);
}

// The mark of a password the environment supplied follows the account it belongs to (renamed,
// moved) as long as that password is kept; a typed password is the user's and carries none.
TEST(ConfigUpdate, AnEnvironmentMarkFollowsItsKeptPasswordOnly) {
    // The content is arbitrary here; what counts is that it is carried over unchanged.
    const json mark = {{"password", "digest-of-pa"}};
    auto stored = stored_config();
    stored["accounts"][0][config_manager::kFromEnvironmentKey] = mark;
    json renamed = masked_element(stored["accounts"][0]);
    // A client never receives the mark, so the request is built without it and the merge has to
    // restore it from the stored account.
    renamed.erase(config_manager::kFromEnvironmentKey);
    renamed["label"] = "Renamed";
    // Takes the element by value, so each case changes its own copy and the shared one stays as it
    // is.
    auto with = [](json element, const char* key, const char* value) {
        element[key] = value;
        return element;
    };
    // The account's place in the request is given separately because one case moves it behind
    // another account.
    struct Case {
        json accounts;
        size_t at;  // where the marked account ends up
        bool marked;
    };
    // The mark stays when the account is renamed or moved, and also when an empty password with no
    // address or host falls back to the position. It goes when a password is typed or the address
    // changes, since the stored password is then no longer in use.
    for (const Case& c : std::vector<Case>{
             {json::array({renamed}), 0, true},
             {json::array({masked_element(stored["accounts"][1]), renamed}), 1, true},
             {json::array({json{{"label", "Renamed"}, {"password", ""}}}), 0, true},  // by position, kept
             {json::array({with(renamed, "password", "typed-pw")}), 0, false},
             {json::array({with(renamed, "address", "other@x.org")}), 0, false},  // another mailbox
         }) {
        auto updated = apply_config_update(stored, json{{"accounts", c.accounts}});
        const json& account = updated["accounts"][c.at];
        // Tests for the key itself, so an empty or null mark left behind would also fail.
        EXPECT_EQ(account.contains(config_manager::kFromEnvironmentKey), c.marked) << c.accounts;
        if (c.marked) {
            EXPECT_EQ(account[config_manager::kFromEnvironmentKey], mark);
        }
    }
    // A request cannot mark anything itself.
    json forged = renamed;
    // A typed password is used because a kept one could legitimately bring a stored mark with it.
    forged["password"] = "typed-pw";
    forged[config_manager::kFromEnvironmentKey] = json{{"password", "anything"}};
    // The stored side has no marks here, so any mark in the result could only come from the
    // request. It is tried both on an account and at the top level.
    auto updated = apply_config_update(
        stored_config(),
        json{{"accounts", json::array({forged})}, {config_manager::kFromEnvironmentKey, {{"anthropic_api_key", "x"}}}});
    EXPECT_FALSE(updated["accounts"][0].contains(config_manager::kFromEnvironmentKey));
    EXPECT_FALSE(updated.contains(config_manager::kFromEnvironmentKey));

    // The merged configuration does hold the mark at this point, as the first case above shows, so
    // its absence here is the work of the masking.
    auto masked = masked_config(apply_config_update(stored, json{{"accounts", json::array({renamed})}}));
    EXPECT_FALSE(masked["accounts"][0].contains(config_manager::kFromEnvironmentKey)) << "never shown";
}

TEST(ConfigUpdate, WrongTypesAreNamedOneByOne) {
    // Several errors are put into one body to show that checking goes on after the first. The
    // interval of 2.5 is not among the expected errors, so fractions are accepted there.
    Request request;
    request.body = json{{"anthropic_api_key", 5},
                        {"scan", {{"hours_back", "many"}, {"interval_hours", 2.5}, {"auto_scan_enabled", "yes"}}},
                        {"salary", {{"min_annual", "lots"}}},
                        {"accounts", json::array({json{{"imap_port", "993"}, {"folders", {"INBOX", 3}}}, "x"})}};
    Validator validator(request);
    // Problems are only collected during this call; the exception comes from finish(), which is
    // why that call alone is inside the try block.
    validate_config_body(request.body, validator);
    try {
        validator.finish();
        // Without this line the test would pass if nothing was thrown, because the checks are all
        // in the catch block.
        FAIL() << "expected a refusal";
    } catch (const HttpError& e) {
        EXPECT_EQ(e.status, 422);
        std::vector<json> locations;
        for (auto& entry : e.detail) locations.push_back(entry["loc"]);
        // The order counts as well: salary comes before scan, and the accounts come last. A wrong
        // entry in a folder list is reported for the list as a whole, while an account that is not
        // an object is reported by its index.
        std::vector<json> expected = {json{"body", "anthropic_api_key"},
                                      json{"body", "salary", "min_annual"},
                                      json{"body", "scan", "hours_back"},
                                      json{"body", "scan", "auto_scan_enabled"},
                                      json{"body", "accounts", 0, "imap_port"},
                                      json{"body", "accounts", 0, "folders"},
                                      json{"body", "accounts", 1}};
        EXPECT_EQ(locations, expected);
    }
}

}  // namespace
