/*
 * Loads and saves the settings document while keeping its secrets in the credential store. Loading
 * layers the sources, each over the one before: built-in defaults, the file, stored secrets, then
 * environment variables. It also leaves marks in the document, which saving relies on to refuse
 * one with unread secrets and to recognise values that came from the environment. Saving takes the
 * string secrets out of a copy, brings the store in line with them, and only then writes the rest
 * to the file.
 */
#include "engine/store/config_manager.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <set>
#include <system_error>

#include "engine/base/digest.h"
#include "engine/store/atomic_file.h"
#include "engine/store/credential_store.h"
#include "engine/store/paths.h"

namespace quillory::config_manager {
namespace {

// Objects are merged key by key and everything else, arrays included, is replaced whole. A file
// holding only scan.hours_back = 24 thus keeps max_per_account = 100 from the defaults, while its
// accounts list takes the place of the default one.
void merge_into(json& base, const json& overlay) {
    for (auto it = overlay.begin(); it != overlay.end(); ++it) {
        auto existing = base.find(it.key());
        if (existing != base.end() && existing->is_object() && it->is_object()) {
            merge_into(*existing, *it);
        } else {
            base[it.key()] = *it;
        }
    }
}

// Gives a value that is not an object when there is nothing usable, and load then leaves the
// defaults untouched.
json read_file_document(const std::filesystem::path& path) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return json();
    try {
        return json_util::parse_or_discarded(read_file(path));
    } catch (const std::exception&) {
        return json();
    }
}

std::string account_item_of(const json& account) {
    return credential_store::account_item(json_util::string_or(account, "address"),
                                          json_util::string_or(account, "imap_host"));
}

// Uppercases the label and turns blanks into underscores: "Work Mail" is looked up as
// WORK_MAIL_PW. Other characters stay as they are.
std::string password_variable(const json& account) {
    std::string name = json_util::string_or(account, "label");
    for (auto& c : name) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (c == ' ') c = '_';
    }
    return name + "_PW";
}

// A variable that is set but empty counts as not set, so it cannot blank out a stored secret.
const char* non_empty_env(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    return (value && *value) ? value : nullptr;
}

// Replaces only what the store has an item for; a plain value from the file survives when there is
// none. Accounts are matched by address and host, so their order and labels do not matter.
void apply_secrets(json& config, const std::map<std::string, std::string>& stored) {
    for (const char* key : kSecretKeys) {
        auto found = stored.find(key);
        if (found != stored.end()) config[key] = found->second;
    }
    if (!config["accounts"].is_array()) return;
    for (auto& account : config["accounts"]) {
        if (!account.is_object()) continue;
        auto found = stored.find(account_item_of(account));
        if (found != stored.end()) account["password"] = found->second;
    }
}

void warn_unreadable_store(const std::exception& e) {
    static std::once_flag once;
    // Only the first failure in the process is printed, so repeated loads do not flood the log.
    std::call_once(once,
                   [&] { std::cerr << "[CONFIG] Warning: credential store unreadable: " << e.what() << std::endl; });
}

// The value goes in with its mark, so the mark follows it wherever the document takes it (an
// account renamed, reordered) and is compared with the value, never with the variable of the
// account's current label.
void supply_from_environment(json& object, const char* key, const std::string& value) {
    object[key] = value;
    object[kFromEnvironmentKey][key] = digest::sha256_hex(value);
}

void apply_environment(json& config) {
    if (const char* key = non_empty_env("ANTHROPIC_API_KEY")) supply_from_environment(config, "anthropic_api_key", key);
    if (!config["accounts"].is_array()) return;
    for (auto& account : config["accounts"]) {
        if (!account.is_object()) continue;
        if (const char* password = non_empty_env(password_variable(account)))
            supply_from_environment(account, "password", password);
    }
}

// A value the environment supplies belongs to the environment: storing it would keep it after the
// variable is gone, outside the user's sight.
bool from_environment(const json& object, const char* key, const std::string& value) {
    auto marks = object.find(kFromEnvironmentKey);
    if (marks == object.end() || !marks->is_object()) return false;
    auto mark = marks->find(key);
    // Compares the value as it is now with the one supplied at load. If the variable gave A and
    // the user typed B, the hashes differ and B is treated as the user's own.
    return mark != marks->end() && mark->is_string() && mark->get<std::string>() == digest::sha256_hex(value);
}

// Secrets the store did not hand over: locked ones still count as set, so presence checks and the
// masked view tell the truth; the document is marked so it is never saved.
void read_secrets(json& config, const std::filesystem::path& path, SecretUse use) {
    try {
        auto store = credential_store::open_for_config(path);
        if (use == SecretUse::values) {
            // If this throws, the handler below marks the document, so a failed read is not
            // mistaken for an absence of secrets.
            apply_secrets(config, store->read_all());
            return;
        }
        auto glance = store->glance();
        std::map<std::string, std::string> shown = glance.secrets;
        // Any non-empty text makes the item look set; the placeholder is the one the masked view
        // shows anyway.
        for (auto& item : glance.unread) shown[item] = kMaskedPlaceholder;
        apply_secrets(config, shown);
        if (!glance.unread.empty()) config[kSecretsUnreadKey] = true;
    } catch (const std::exception& e) {
        warn_unreadable_store(e);
        config[kSecretsUnreadKey] = true;
    }
}

// Compares against the snapshot taken before saving, so an unchanged secret causes no write to the
// store. An empty value means the user cleared it and deletes the item.
void sync_secret(credential_store::Store& store, const std::map<std::string, std::string>& stored,
                 const std::string& item, const std::string& value) {
    auto found = stored.find(item);
    if (value.empty()) {
        if (found != stored.end()) store.remove(item);
    } else if (found == stored.end() || found->second != value) {
        store.write(item, value);
    }
}

}  // namespace

std::filesystem::path config_path() {
    const char* dir = std::getenv("QUILLORY_DATA_DIR");
    if (dir && *dir) return std::filesystem::path(dir) / "config.json";
    return paths::install_folder() / "config.json";
}

json defaults() {
    return json{
        {"anthropic_api_key", ""},
        {"resume_pdf_path", ""},
        {"resumes", json::array()},
        {"data_folder", ""},
        {"location", {{"city", ""}, {"state", ""}, {"range_miles", 25}}},
        {"salary", {{"min_hourly", 50.0}, {"min_annual", 100000.0}}},
        {"scan",
         {{"hours_back", 48},
          {"max_per_account", 100},
          {"auto_scan_enabled", false},
          {"interval_hours", 4},
          {"match_sensitivity", "balanced"}}},
        {"accounts", json::array()},
    };
}

void drop_bookkeeping(json& configuration) {
    if (!configuration.is_object()) return;
    configuration.erase(kSecretsUnreadKey);
    configuration.erase(kFromEnvironmentKey);
    auto accounts = configuration.find("accounts");
    if (accounts == configuration.end() || !accounts->is_array()) return;
    for (auto& account : *accounts) {
        if (account.is_object()) account.erase(kFromEnvironmentKey);
    }
}

SecretsUnavailable::SecretsUnavailable()
    : std::runtime_error(
          "The credential store could not be read (it may be locked), so nothing was saved and the stored keys "
          "and passwords are unchanged. Unlock it and try again.") {}

json load(SecretUse use) {
    auto path = config_path();
    json config = defaults();
    json file = read_file_document(path);
    if (file.is_object()) merge_into(config, file);
    // Only this process marks what it loaded: a mark written into the file by hand means nothing.
    drop_bookkeeping(config);
    read_secrets(config, path, use);
    // Runs after the stored secrets are in place, so that a variable wins over a stored value.
    apply_environment(config);
    return config;
}

void save(const json& configuration) {
    // Checked before the store is opened, since the missing or masked values in such a document
    // would otherwise be taken as the new secrets.
    if (configuration.is_object() && json_util::bool_or(configuration, kSecretsUnreadKey, false))
        throw SecretsUnavailable();
    auto path = config_path();
    // Secrets are erased from this copy, so the caller's document keeps them.
    json document = configuration;
    auto store = credential_store::open_for_config(path);
    // Read in full before anything changes: if the store cannot be read, the exception leaves both
    // it and the file as they were.
    auto stored = store->read_all();

    if (document.is_object()) {
        for (const char* key : kSecretKeys) {
            auto it = document.find(key);
            // A key missing from the document leaves its stored secret alone, whereas an empty
            // string deletes it.
            if (it == document.end() || !it->is_string()) continue;
            std::string value = it->get<std::string>();
            if (!from_environment(document, key, value)) sync_secret(*store, stored, key, value);
            // Erased whether or not it was stored, because an environment value must not reach the
            // file either.
            document.erase(key);
        }
        std::set<std::string> wanted;
        auto accounts = document.find("accounts");
        if (accounts != document.end() && accounts->is_array()) {
            for (auto& account : *accounts) {
                if (!account.is_object()) continue;
                auto password = account.find("password");
                if (password == account.end() || !password->is_string()) continue;
                auto item = account_item_of(account);
                std::string value = password->get<std::string>();
                bool environment = from_environment(account, "password", value);
                // Collects the items the cleanup below has to keep. An account supplied by the
                // environment is included, so an older stored password of its own survives beside
                // the variable.
                if (!value.empty() || environment) wanted.insert(item);
                if (!environment) sync_secret(*store, stored, item, value);
                account.erase("password");
            }
        }
        // Items of accounts that are gone must not linger with a password nobody can see.
        for (auto& [item, value] : stored) {
            // Only names that begin with the account prefix are candidates, which spares the
            // top-level secrets. When an account's address changes, its password has just been
            // stored under the new item and the old item goes here.
            if (item.rfind("imap:", 0) == 0 && !wanted.count(item)) store->remove(item);
        }
        drop_bookkeeping(document);
    }
    // Written last, so a plain secret in an old file disappears only after the store has accepted
    // it; a store that throws leaves the old file in place.
    write_file_atomically(path, json_util::dump_file(document) + "\n");
}

json get_enabled_accounts(const json& configuration) {
    json enabled = json::array();
    auto accounts = configuration.find("accounts");
    if (accounts == configuration.end() || !accounts->is_array()) return enabled;
    for (auto& account : *accounts) {
        if (!account.is_object()) continue;
        auto flag = account.find("enabled");
        // Only an explicit boolean false switches an account off; a missing flag or one of another
        // type leaves it on.
        if (flag != account.end() && flag->is_boolean() && !flag->get<bool>()) continue;
        enabled.push_back(account);
    }
    return enabled;
}

std::string get_active_resume_path(const json& configuration) {
    auto resumes = configuration.find("resumes");
    if (resumes == configuration.end()) return json_util::string_or(configuration, "resume_pdf_path");
    // Once the resumes key exists, the older single path is no longer consulted, and an empty
    // string means no resume is active.
    if (!resumes->is_array()) return "";
    for (auto& entry : *resumes) {
        if (json_util::bool_or(entry, "active", false)) return json_util::string_or(entry, "path");
    }
    return "";
}

}  // namespace quillory::config_manager
