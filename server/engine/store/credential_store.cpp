/*
 * Keeps named secrets in the platform's credential store when there is one, and otherwise in an
 * owner-only JSON file beside the config file. With a platform store, the file serves as a waiting
 * place: secrets written while the platform refuses writes go there and are moved over by a later
 * full read or write. Until then the file's copy is the newer one and takes precedence. An opener
 * that has been set replaces this whole choice.
 */
#include "engine/store/credential_store.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <system_error>

#include "engine/store/atomic_file.h"
#include "engine/text/json_util.h"

namespace quillory::credential_store {
namespace {

// Holds no items in memory: each change reads the whole file, alters the map and replaces the file
// atomically.
class FileStore final : public Store {
public:
    explicit FileStore(std::filesystem::path file) : m_file(std::move(file)) {}

    std::map<std::string, std::string> read_all() override {
        std::map<std::string, std::string> items;
        std::error_code ec;
        if (!std::filesystem::exists(m_file, ec)) return items;
        auto doc = json_util::parse_or_discarded(read_file(m_file));
        // Malformed content reads as no items, while a file that exists but cannot be read throws
        // from read_file.
        if (!doc.is_object()) return items;
        for (auto& [name, value] : doc.items()) {
            if (value.is_string()) items[name] = value.get<std::string>();
        }
        return items;
    }

    void write(const std::string& item, const std::string& secret) override {
        auto items = read_all();
        items[item] = secret;
        save(items);
    }

    void remove(const std::string& item) override {
        auto items = read_all();
        // Rewrites the file only when the item was there, so removing an unknown one touches
        // nothing.
        if (items.erase(item)) save(items);
    }

    std::string description() const override { return "file " + m_file.string(); }

private:
    void save(const std::map<std::string, std::string>& items) {
        json doc = json::object();
        for (auto& [name, value] : items) doc[name] = value;
        write_file_atomically(m_file, json_util::dump_file(doc), 0600);
    }

    std::filesystem::path m_file;
};

class PlatformWithFileFallback final : public Store {
public:
    PlatformWithFileFallback(std::unique_ptr<Store> platform, std::unique_ptr<Store> file)
        : m_platform(std::move(platform)), m_file(std::move(file)) {}

    std::map<std::string, std::string> read_all() override {
        // Whatever settle could not move comes back from it and is laid over the platform's items.
        // If the platform holds an old value A and the file a newer B, the caller gets B.
        auto in_file = settle();
        auto items = m_platform->read_all();
        for (auto& [name, value] : in_file) items[name] = value;
        return items;
    }

    // Does not settle, so a mere look writes nothing to the platform.
    Glance glance() override {
        Glance found = m_platform->glance();
        for (auto& [name, value] : m_file->read_all()) {
            found.secrets[name] = value;
            // The file supplied the value, so the item no longer counts as unread, even if the
            // platform's copy is locked.
            found.unread.erase(name);
        }
        return found;
    }

    void write(const std::string& item, const std::string& secret) override {
        // Moves waiting items first, so that this write is the last word on its own item.
        settle();
        if (!m_platform->accepts_writes()) {
            m_file->write(item, secret);
            m_platform->request_place_for_items();
            return;
        }
        m_platform->write(item, secret);
        // A copy left in the file would hide the value just written, because the file wins on
        // reading.
        m_file->remove(item);
    }

    void remove(const std::string& item) override {
        // Removed from both places, since either may hold it and a leftover copy would reappear on
        // the next read.
        m_file->remove(item);
        m_platform->remove(item);
    }

    std::string description() const override { return m_platform->description(); }

private:
    // The file's items, moved into the platform first when it takes them now; what is left.
    std::map<std::string, std::string> settle() {
        auto in_file = m_file->read_all();
        if (in_file.empty() || !m_platform->accepts_writes()) return in_file;
        // All items are written before the first is removed: if a platform write throws, the file
        // still holds every one of them, and the move can be repeated.
        for (auto& [name, value] : in_file) m_platform->write(name, value);
        for (auto& [name, value] : in_file) m_file->remove(name);
        std::cerr << "[CONFIG] Secrets moved from the owner-only file into the " << m_platform->description()
                  << std::endl;
        return {};
    }

    std::unique_ptr<Store> m_platform;
    std::unique_ptr<Store> m_file;
};

std::filesystem::path file_store_path(const std::filesystem::path& config_file) {
    return config_file.parent_path() / "credentials.json";
}

// Gives different spellings of one path the same scope: "config.json" and "./x/../config.json"
// seen from one folder both become the same absolute text. Symbolic links are not resolved.
std::string scope_of(const std::filesystem::path& config_file) {
    std::error_code ec;
    auto absolute = std::filesystem::absolute(config_file, ec);
    return (ec ? config_file : absolute).lexically_normal().string();
}

StoreOpener& store_opener() {
    // Created on first use, so it is ready even when an opener is set during static
    // initialisation.
    static StoreOpener opener;
    return opener;
}

}  // namespace

void set_store_opener(StoreOpener opener) {
    store_opener() = std::move(opener);
}

std::unique_ptr<Store> open_file_store(const std::filesystem::path& file) {
    return std::make_unique<FileStore>(file);
}

std::unique_ptr<Store> combine_with_file(std::unique_ptr<Store> platform, std::unique_ptr<Store> file) {
    return std::make_unique<PlatformWithFileFallback>(std::move(platform), std::move(file));
}

std::unique_ptr<Store> open_for_config(const std::filesystem::path& config_file) {
    if (store_opener()) return store_opener()(config_file);
    auto file = file_store_path(config_file);
    if (auto platform = open_platform_store(scope_of(config_file)))
        return combine_with_file(std::move(platform), open_file_store(file));

    static std::once_flag warned;
    // The warning appears once per process, although a store is opened for each load and save.
    std::call_once(warned, [&] {
        std::cerr << "[CONFIG] Warning: no platform credential store answered; secrets are kept in the owner-only file "
                  << file.string() << std::endl;
    });
    return open_file_store(file);
}

Storage storage_for_config(const std::filesystem::path& config_file) {
    if (store_opener()) return store_opener()(config_file)->accepts_writes() ? Storage::platform : Storage::file;
    auto platform = open_platform_store(scope_of(config_file));
    if (!platform || !platform->accepts_writes()) return Storage::file;
    // A platform that takes writes is not enough: while items still wait in the file, the answer
    // is file, because secrets are lying there. Nothing is moved by asking.
    return open_file_store(file_store_path(config_file))->read_all().empty() ? Storage::platform : Storage::file;
}

// Lower-cases both parts so that case differences lead to one item: "A@B" on host "C" becomes
// "imap:a@b@c". The settings save recognises account items by this prefix, so the two must change
// together.
std::string account_item(const std::string& address, const std::string& imap_host) {
    std::string lower = address;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    std::string host = imap_host;
    std::transform(host.begin(), host.end(), host.begin(), [](unsigned char c) { return std::tolower(c); });
    return "imap:" + lower + "@" + host;
}

}  // namespace quillory::credential_store
