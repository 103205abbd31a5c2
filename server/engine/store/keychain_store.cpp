/*
 * Implements the credential store on keychain items, reaching the keychain only through an Api the
 * store owns. Each operation builds a Query from the store's service name, mostly narrowed to one
 * account, and turns the returned status into a result or an exception. Reading takes two stages:
 * a listing by attributes yields the account names, then each secret is fetched alone. Nothing is
 * cached, so another process may change items between calls, and the status checks allow for that.
 */
#include "engine/store/keychain_store.h"

#include <stdexcept>

namespace quillory::keychain {
namespace {

[[noreturn]] void fail(const std::string& what, int status) {
    throw std::runtime_error(what + " (OSStatus " + std::to_string(status) + ")");
}

class KeychainStore final : public credential_store::Store {
public:
    KeychainStore(std::unique_ptr<Api> api, std::string service)
        : m_api(std::move(api)), m_service(std::move(service)) {}

    // Apple refuses data for every match of a password search at once (kSecMatchLimitAll with
    // kSecReturnData answers errSecParam): list the items by their attributes, then read each one.
    std::map<std::string, std::string> read_all() override {
        std::map<std::string, std::string> items;
        for (const std::string& account : list()) {
            Query query = item_query(account);
            query.limit = MatchLimit::one;
            query.return_data = true;
            std::vector<Match> found;
            int status = m_api->copy_matching(query, found);
            if (status == kItemNotFound) continue;  // removed since the listing
            // Success without data counts as a failure too. One unreadable item fails the whole
            // read, so a map that is returned lacks only items that vanished meanwhile.
            if (status != kSuccess || found.empty() || !found.front().data) fail("Keychain read failed", status);
            items[account] = *found.front().data;
        }
        return items;
    }

    // Listing touches no secret, so it never asks the user for access.
    credential_store::Glance glance() override {
        credential_store::Glance glance;
        // Every name goes to `unread`, even if its secret could be read freely, because the
        // listing never asks for data.
        for (std::string& account : list()) glance.unread.insert(std::move(account));
        return glance;
    }

    void write(const std::string& item, const std::string& secret) override {
        Query add = item_query(item);
        add.data = secret;
        int status = m_api->add(add);
        // Trying the add first avoids a separate look-up: a new item is done after one call, an
        // existing one answers kDuplicateItem and has its secret replaced. The update's query is
        // built afresh because the match must not carry the secret.
        if (status == kDuplicateItem) status = m_api->update(item_query(item), secret);
        if (status != kSuccess) fail("Keychain write failed for item " + item, status);
    }

    void remove(const std::string& item) override {
        int status = m_api->remove(item_query(item));
        // An item already gone is the outcome the caller wanted, so removal can be repeated.
        if (status != kSuccess && status != kItemNotFound) fail("Keychain removal failed for item " + item, status);
    }

    std::string description() const override { return "Keychain"; }

private:
    std::vector<std::string> list() {
        Query query = items_of(m_service);
        query.limit = MatchLimit::all;
        query.return_attributes = true;
        std::vector<Match> found;
        int status = m_api->copy_matching(query, found);
        // The keychain reports an empty scope as kItemNotFound; it means no items, not a failure.
        if (status == kItemNotFound) return {};
        if (status != kSuccess) fail("Keychain search failed", status);
        std::vector<std::string> accounts;
        // An item without an account is left out, since item_query could not address it.
        for (auto& match : found)
            if (match.account) accounts.push_back(*match.account);
        return accounts;
    }

    Query item_query(const std::string& account) const {
        Query query = items_of(m_service);
        query.account = account;
        return query;
    }

    std::unique_ptr<Api> m_api;
    std::string m_service;
};

}  // namespace

std::unique_ptr<credential_store::Store> make_store(std::unique_ptr<Api> api, const std::string& scope) {
    // The scope becomes part of the service name: scope "home" gives kService followed by ":home",
    // so a listing for one scope does not return the items of another.
    return std::make_unique<KeychainStore>(std::move(api), std::string(credential_store::kService) + ":" + scope);
}

}  // namespace quillory::keychain
