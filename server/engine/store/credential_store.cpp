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

class FileStore final : public Store {
public:
    explicit FileStore(std::filesystem::path file) : m_file(std::move(file)) {}

    std::map<std::string, std::string> read_all() override {
        std::map<std::string, std::string> items;
        std::error_code ec;
        if (!std::filesystem::exists(m_file, ec)) return items;
        auto doc = json_util::parse_or_discarded(read_file(m_file));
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

StoreOpener& store_opener() {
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

std::unique_ptr<Store> open_for_config(const std::filesystem::path& config_file) {
    if (store_opener()) return store_opener()(config_file);
    std::error_code ec;
    auto absolute = std::filesystem::absolute(config_file, ec);
    auto scope = (ec ? config_file : absolute).lexically_normal().string();
    if (auto platform = open_platform_store(scope)) return platform;

    auto file = config_file.parent_path() / "credentials.json";
    static std::once_flag warned;
    std::call_once(warned, [&] {
        std::cerr << "[CONFIG] Warning: no platform credential store answered; secrets are kept in the owner-only file "
                  << file.string() << std::endl;
    });
    return open_file_store(file);
}

std::string account_item(const std::string& address, const std::string& imap_host) {
    std::string lower = address;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    std::string host = imap_host;
    std::transform(host.begin(), host.end(), host.begin(), [](unsigned char c) { return std::tolower(c); });
    return "imap:" + lower + "@" + host;
}

}  // namespace quillory::credential_store
