// macOS Keychain through Security.framework; compiled only on Apple platforms.
#include <CoreFoundation/CoreFoundation.h>
#include <Security/Security.h>

#include <stdexcept>

#include "credential_store.h"

namespace quillory::credential_store {
namespace {

// Deleter that gives back one Core Foundation reference. CFRelease must not be called with null,
// hence the test.
struct CfRelease {
    void operator()(CFTypeRef ref) const {
        if (ref) CFRelease(ref);
    }
};
// Core Foundation handles are pointer typedefs, so the pointer is stripped for unique_ptr to add
// it again. Wrap only references that are owned, from functions with Create or Copy in their name;
// a borrowed one from a Get function would be released once too often.
template <typename T>
using CfPtr = std::unique_ptr<std::remove_pointer_t<T>, CfRelease>;

// The length is passed explicitly, so a NUL byte inside the text does not end it. The result owns
// its string.
CfPtr<CFStringRef> cf_string(const std::string& text) {
    return CfPtr<CFStringRef>(CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(text.data()),
                                                      static_cast<CFIndex>(text.size()), kCFStringEncodingUTF8, false));
}

std::string std_string(CFStringRef ref) {
    if (!ref) return {};
    // The maximum is a worst case for the string's UTF-16 length, and the extra byte holds the
    // terminating NUL. Five ASCII letters at up to three bytes each reserve 16 bytes, and the
    // resize below cuts that to 5.
    CFIndex length = CFStringGetMaximumSizeForEncoding(CFStringGetLength(ref), kCFStringEncodingUTF8) + 1;
    std::string buffer(static_cast<size_t>(length), '\0');
    if (!CFStringGetCString(ref, buffer.data(), length, kCFStringEncodingUTF8)) return {};
    buffer.resize(std::strlen(buffer.c_str()));
    return buffer;
}

class KeychainStore final : public Store {
public:
    // The scope becomes part of the service name, and every query starts from that name, which is
    // what keeps the items of two scopes apart.
    explicit KeychainStore(std::string scope) : m_service(std::string(kService) + ":" + std::move(scope)) {}

    std::map<std::string, std::string> read_all() override {
        std::map<std::string, std::string> items;
        auto query = base_query();
        // The default limit is one match. Asking for all is what makes the result an array, which
        // the cast further down relies on.
        CFDictionarySetValue(query.get(), kSecMatchLimit, kSecMatchLimitAll);
        CFDictionarySetValue(query.get(), kSecReturnAttributes, kCFBooleanTrue);
        CFDictionarySetValue(query.get(), kSecReturnData, kCFBooleanTrue);
        CFTypeRef result = nullptr;
        OSStatus status = SecItemCopyMatching(query.get(), &result);
        // A scope without items is a normal state and gives an empty map; other failures throw.
        if (status == errSecItemNotFound) return items;
        if (status != errSecSuccess) throw std::runtime_error("Keychain search failed: " + std::to_string(status));
        // The search result is owned here and released on return. The entries, names and data read
        // in the loop are borrowed from it, so they are copied into the map.
        CfPtr<CFArrayRef> list(static_cast<CFArrayRef>(result));
        for (CFIndex i = 0; i < CFArrayGetCount(list.get()); ++i) {
            auto entry = static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(list.get(), i));
            auto account = static_cast<CFStringRef>(CFDictionaryGetValue(entry, kSecAttrAccount));
            auto data = static_cast<CFDataRef>(CFDictionaryGetValue(entry, kSecValueData));
            if (!account || !data) continue;
            items[std_string(account)] =
                std::string(reinterpret_cast<const char*>(CFDataGetBytePtr(data)), CFDataGetLength(data));
        }
        return items;
    }

    void write(const std::string& item, const std::string& secret) override {
        // SecItemAdd refuses an item that already exists, so the old one has to go first for a
        // write to replace it.
        remove(item);
        auto query = base_query();
        auto account = cf_string(item);
        CfPtr<CFDataRef> data(
            CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(secret.data()), static_cast<CFIndex>(secret.size())));
        CFDictionarySetValue(query.get(), kSecAttrAccount, account.get());
        CFDictionarySetValue(query.get(), kSecValueData, data.get());
        OSStatus status = SecItemAdd(query.get(), nullptr);
        if (status != errSecSuccess) throw std::runtime_error("Keychain write failed for item " + item);
    }

    void remove(const std::string& item) override {
        auto query = base_query();
        auto account = cf_string(item);
        // The item name narrows the deletion to one item; the base query alone matches the whole
        // scope.
        CFDictionarySetValue(query.get(), kSecAttrAccount, account.get());
        OSStatus status = SecItemDelete(query.get());
        // An absent item counts as removed. A first write depends on this, because it removes
        // before it adds.
        if (status != errSecSuccess && status != errSecItemNotFound)
            throw std::runtime_error("Keychain removal failed for item " + item);
    }

    std::string description() const override { return "Keychain"; }

private:
    CfPtr<CFMutableDictionaryRef> base_query() const {
        // These callbacks make the dictionary retain its keys and values, so the local strings put
        // into it here and by the callers may be released while the query lives on.
        CfPtr<CFMutableDictionaryRef> query(CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                                      &kCFTypeDictionaryValueCallBacks));
        auto service = cf_string(m_service);
        CFDictionarySetValue(query.get(), kSecClass, kSecClassGenericPassword);
        CFDictionarySetValue(query.get(), kSecAttrService, service.get());
        return query;
    }

    std::string m_service;
};

}  // namespace

// Constructing the store does not contact the Keychain, so this never returns nullptr; a Keychain
// failure shows up as an exception from the first read, write or removal.
std::unique_ptr<Store> open_platform_store(const std::string& scope) { return std::make_unique<KeychainStore>(scope); }

}  // namespace quillory::credential_store
