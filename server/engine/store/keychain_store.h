#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/store/credential_store.h"

// The Keychain store's logic, kept apart from Security.framework so it compiles and is tested on
// every platform: the few SecItem calls it makes go through `Api`, which on macOS is a thin
// translation to CoreFoundation dictionaries and in tests a fake that keeps Apple's rules.
namespace quillory::keychain {

// The OSStatus codes the store tells apart (Security/SecBase.h).
inline constexpr int kSuccess = 0;             // errSecSuccess
inline constexpr int kParam = -50;             // errSecParam
inline constexpr int kDuplicateItem = -25299;  // errSecDuplicateItem
inline constexpr int kItemNotFound = -25300;   // errSecItemNotFound

// kSecMatchLimit: absent (the call's default), kSecMatchLimitOne or kSecMatchLimitAll.
enum class MatchLimit { unset, one, all };

// One query on generic-password items (kSecClassGenericPassword).
struct Query {
    std::string service;                 // kSecAttrService
    std::optional<std::string> account;  // kSecAttrAccount
    MatchLimit limit = MatchLimit::unset;
    bool return_attributes = false;   // kSecReturnAttributes
    bool return_data = false;         // kSecReturnData
    std::optional<std::string> data;  // kSecValueData: the secret, for an add
};

// A query on the items of `service`, narrowed to one account when given.
inline Query items_of(std::string service, std::optional<std::string> account = std::nullopt) {
    Query query;
    query.service = std::move(service);
    query.account = std::move(account);
    return query;
}

// One item of a SecItemCopyMatching result: the account attribute when attributes were asked for,
// the secret when data was asked for.
struct Match {
    std::optional<std::string> account;
    std::optional<std::string> data;
};

class Api {
public:
    virtual ~Api() = default;
    virtual int copy_matching(const Query& query, std::vector<Match>& result) = 0;  // SecItemCopyMatching
    virtual int add(const Query& item) = 0;                                         // SecItemAdd
    virtual int update(const Query& match, const std::string& data) = 0;            // SecItemUpdate
    virtual int remove(const Query& match) = 0;                                     // SecItemDelete
};

// The credential store over `api`, its items filed under one service name per configuration scope.
std::unique_ptr<credential_store::Store> make_store(std::unique_ptr<Api> api, const std::string& scope);

}  // namespace quillory::keychain
