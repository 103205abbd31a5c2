#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>

namespace quillory::credential_store {

// Name of the service the items are filed under in the platform store.
inline constexpr const char* kService = "com.merrowfield.quillory";

// What a look into the store found without asking the user anything: the secrets it could read,
// and the names of items that exist but were not read (locked until the user unlocks the store).
struct Glance {
    std::map<std::string, std::string> secrets;
    std::set<std::string> unread;
};

// One configuration's secrets, one item per secret. Items of different configuration files never
// mix: each store is scoped to the file it serves.
class Store {
public:
    virtual ~Store() = default;
    // Every item of this scope, by item name. May ask the user to unlock the store; throws when the
    // store cannot be read.
    virtual std::map<std::string, std::string> read_all() = 0;
    // Which items exist, never prompting: for callers that only need to know whether a secret is set.
    virtual Glance glance() { return Glance{read_all(), {}}; }
    virtual void write(const std::string& item, const std::string& secret) = 0;
    virtual void remove(const std::string& item) = 0;
    virtual std::string description() const = 0;
    // Whether a write can land without asking the user anything: a Secret Service without a default
    // collection (a keyring daemon started without the login keyring) has nowhere to file an item.
    virtual bool accepts_writes() { return true; }
    // Asks the platform, at most once per process and without waiting, to make a place for items;
    // the desktop shows its own prompt.
    virtual void request_place_for_items() {}
};

// Where a configuration's secrets are kept now: the platform store, or the owner-only file because
// no keyring can take them.
enum class Storage { platform, file };
Storage storage_for_config(const std::filesystem::path& config_file);

// The platform store (Secret Service on Linux, Keychain on macOS), or nullptr when none answers.
std::unique_ptr<Store> open_platform_store(const std::string& scope);
// Owner-only (0600) JSON file: the fallback when the platform store is not there.
std::unique_ptr<Store> open_file_store(const std::filesystem::path& file);

// The store for the configuration file `config_file`: the platform store when it answers, else the
// file store beside the configuration, announced once per process by a warning on standard error.
// When the platform store answers but cannot take items, writes go to the file store and the
// platform is asked for a place; once it has one, the file's items move into it at the next open.
std::unique_ptr<Store> open_for_config(const std::filesystem::path& config_file);

// The platform store with the file store beside it, as open_for_config combines them: reads see
// both (the file's items win, being written only while the platform could not take them); writes go
// to the platform when it accepts them, else to the file while the platform is asked for a place;
// reads of the values and writes first move the file's items into the platform once it accepts
// them (a glance never does: it must not prompt). Exposed for tests with stores of their own.
std::unique_ptr<Store> combine_with_file(std::unique_ptr<Store> platform, std::unique_ptr<Store> file);

// Replaces how open_for_config finds its store, so tests can hand in a store that fails or locks;
// an empty function restores the platform lookup.
using StoreOpener = std::function<std::unique_ptr<Store>(const std::filesystem::path& config_file)>;
void set_store_opener(StoreOpener opener);

// Item names: keys by their configuration name, accounts by identity so an item follows its
// account when the list is reordered.
std::string account_item(const std::string& address, const std::string& imap_host);

}  // namespace quillory::credential_store
