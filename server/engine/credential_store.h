#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <string>

namespace quillory::credential_store {

// Name of the service the items are filed under in the platform store.
inline constexpr const char* kService = "com.merrowfield.quillory";

// One configuration's secrets, one item per secret. Items of different configuration files never
// mix: each store is scoped to the file it serves.
class Store {
public:
    virtual ~Store() = default;
    // Every item of this scope, by item name.
    virtual std::map<std::string, std::string> read_all() = 0;
    virtual void write(const std::string& item, const std::string& secret) = 0;
    virtual void remove(const std::string& item) = 0;
    virtual std::string description() const = 0;
};

// The platform store (Secret Service on Linux, Keychain on macOS), or nullptr when none answers.
std::unique_ptr<Store> open_platform_store(const std::string& scope);
// Owner-only (0600) JSON file: the fallback when the platform store is not there.
std::unique_ptr<Store> open_file_store(const std::filesystem::path& file);

// The store for the configuration file `config_file`: the platform store when it answers, else the
// file store beside the configuration, announced once per process by a warning on standard error.
std::unique_ptr<Store> open_for_config(const std::filesystem::path& config_file);

// Item names: keys by their configuration name, accounts by identity so an item follows its
// account when the list is reordered.
std::string account_item(const std::string& address, const std::string& imap_host);

}  // namespace quillory::credential_store
