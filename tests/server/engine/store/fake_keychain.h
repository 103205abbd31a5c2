#pragma once

#include <map>
#include <utility>

#include "engine/store/keychain_store.h"

namespace quillory::testing {

// Generic-password items of an in-memory keychain that answers the way Apple documents SecItem*:
// - SecItemCopyMatching: no match is errSecItemNotFound; kSecReturnData together with
//   kSecMatchLimitAll is refused with errSecParam for password items; without a limit it returns
//   the first match only.
// - SecItemAdd: an item with the same service and account is errSecDuplicateItem; search keys
//   (limits, return flags) are errSecParam.
// - SecItemUpdate / SecItemDelete: no match is errSecItemNotFound; delete removes every match.
class FakeKeychain final : public keychain::Api {
public:
    using Key = std::pair<std::string, std::string>;  // service, account
    std::map<Key, std::string> items;
    int calls = 0;

    int copy_matching(const keychain::Query& query, std::vector<keychain::Match>& result) override {
        ++calls;
        if (query.data) return keychain::kParam;
        if (!query.return_attributes && !query.return_data) return keychain::kParam;
        if (query.return_data && query.limit == keychain::MatchLimit::all) return keychain::kParam;
        for (auto& [key, secret] : items) {
            if (!matches(query, key)) continue;
            keychain::Match match;
            if (query.return_attributes) match.account = key.second;
            if (query.return_data) match.data = secret;
            result.push_back(match);
            if (query.limit != keychain::MatchLimit::all) break;
        }
        return result.empty() ? keychain::kItemNotFound : keychain::kSuccess;
    }

    int add(const keychain::Query& item) override {
        ++calls;
        if (item.limit != keychain::MatchLimit::unset || item.return_attributes || item.return_data || !item.account)
            return keychain::kParam;
        Key key{item.service, *item.account};
        if (items.count(key)) return keychain::kDuplicateItem;
        items[key] = item.data.value_or("");
        return keychain::kSuccess;
    }

    int update(const keychain::Query& match, const std::string& data) override {
        ++calls;
        if (match.data || match.return_attributes || match.return_data) return keychain::kParam;
        int changed = 0;
        for (auto& [key, secret] : items)
            if (matches(match, key)) secret = data, ++changed;
        return changed ? keychain::kSuccess : keychain::kItemNotFound;
    }

    int remove(const keychain::Query& match) override {
        ++calls;
        if (match.data || match.return_attributes || match.return_data) return keychain::kParam;
        auto before = items.size();
        std::erase_if(items, [&](auto& entry) { return matches(match, entry.first); });
        return items.size() < before ? keychain::kSuccess : keychain::kItemNotFound;
    }

private:
    static bool matches(const keychain::Query& query, const Key& key) {
        return key.first == query.service && (!query.account || key.second == *query.account);
    }
};

}  // namespace quillory::testing
