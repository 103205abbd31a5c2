// The Security.framework calls behind the Keychain store; compiled only on Apple platforms. Nothing
// here decides anything: each function turns a keychain::Query into the dictionary SecItem* takes
// and its result back, so the store's logic stays in keychain_store.cpp where it is tested.
#include <CoreFoundation/CoreFoundation.h>
#include <Security/Security.h>

#include <cstring>

#include "engine/store/credential_store.h"
#include "engine/store/keychain_store.h"

// keychain_store.h restates these codes as plain ints so it can compile without Apple headers.
// KeychainStore picks its branches by comparing returned statuses with them, so a number that
// differs from the system's must stop the build here.
static_assert(quillory::keychain::kSuccess == errSecSuccess);
static_assert(quillory::keychain::kParam == errSecParam);
static_assert(quillory::keychain::kDuplicateItem == errSecDuplicateItem);
static_assert(quillory::keychain::kItemNotFound == errSecItemNotFound);

namespace quillory::credential_store {
namespace {

using keychain::Match;
using keychain::MatchLimit;
using keychain::Query;

// Deleter for CfPtr. CFRelease must not be given null, hence the check.
struct CfRelease {
    void operator()(CFTypeRef ref) const {
        if (ref) CFRelease(ref);
    }
};
// A CF reference type is a pointer, so stripping the pointer lets get() return that same reference
// type. A CfPtr gives up one reference when it dies, so it may hold only what a Create or Copy
// function returned; wrapping a borrowed reference would release it once too often.
template <typename T>
using CfPtr = std::unique_ptr<std::remove_pointer_t<T>, CfRelease>;

// Passes the byte count, so the text needs no terminator; the final false says that no byte-order
// mark is expected.
CfPtr<CFStringRef> cf_string(const std::string& text) {
    return CfPtr<CFStringRef>(CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(text.data()),
                                                      static_cast<CFIndex>(text.size()), kCFStringEncodingUTF8, false));
}

// The secret goes over as raw bytes with no encoding applied, and CFData keeps its own copy of
// them.
CfPtr<CFDataRef> cf_data(const std::string& bytes) {
    return CfPtr<CFDataRef>(
        CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(bytes.data()), static_cast<CFIndex>(bytes.size())));
}

std::string std_string(CFStringRef ref) {
    if (!ref) return {};
    // CFStringGetLength counts UTF-16 units, not bytes: "é" is one unit but two bytes in UTF-8.
    // The buffer is therefore sized for the worst case, plus one byte for the terminator
    // CFStringGetCString writes.
    CFIndex length = CFStringGetMaximumSizeForEncoding(CFStringGetLength(ref), kCFStringEncodingUTF8) + 1;
    std::string buffer(static_cast<size_t>(length), '\0');
    if (!CFStringGetCString(ref, buffer.data(), length, kCFStringEncodingUTF8)) return {};
    // Cuts the worst-case buffer back to the text really written; without this the result would
    // carry trailing zero bytes and never equal the plain name.
    buffer.resize(std::strlen(buffer.c_str()));
    return buffer;
}

// Goes by the stored length, so zero bytes inside a secret survive. `data` must not be null;
// match_of checks that first.
std::string std_bytes(CFDataRef data) {
    return std::string(reinterpret_cast<const char*>(CFDataGetBytePtr(data)),
                       static_cast<size_t>(CFDataGetLength(data)));
}

// The dictionary of `query`; the CF objects it refers to are kept alive in `keep` until the call.
CfPtr<CFMutableDictionaryRef> dictionary(const Query& query, std::vector<CfPtr<CFTypeRef>>& keep) {
    CfPtr<CFMutableDictionaryRef> dict(
        CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
    auto put = [&](CFStringRef key, CFTypeRef value) { CFDictionarySetValue(dict.get(), key, value); };
    put(kSecClass, kSecClassGenericPassword);
    auto service = cf_string(query.service);
    put(kSecAttrService, service.get());
    // The dictionary entry is set before release() empties the local pointer; `keep` then owns the
    // reference and drops it when the caller's vector goes out of scope.
    keep.emplace_back(service.release());
    // Without an account the query covers every item of the service, which is what a listing
    // wants; with one it names a single item.
    if (query.account) {
        auto account = cf_string(*query.account);
        put(kSecAttrAccount, account.get());
        keep.emplace_back(account.release());
    }
    if (query.data) {
        auto data = cf_data(*query.data);
        put(kSecValueData, data.get());
        keep.emplace_back(data.release());
    }
    // An unset limit writes no key at all. The queries KeychainStore builds for add, update and
    // remove leave it unset.
    if (query.limit == MatchLimit::one) put(kSecMatchLimit, kSecMatchLimitOne);
    if (query.limit == MatchLimit::all) put(kSecMatchLimit, kSecMatchLimitAll);
    if (query.return_attributes) put(kSecReturnAttributes, kCFBooleanTrue);
    if (query.return_data) put(kSecReturnData, kCFBooleanTrue);
    return dict;
}

// The shape of a result follows what was asked: attributes come back as a dictionary, data alone
// as a bare CFData. The type id is checked before the cast because static_cast verifies nothing. A
// result of another type gives a Match with both fields empty.
Match match_of(CFTypeRef item, const Query& query) {
    Match match;
    if (query.return_attributes && CFGetTypeID(item) == CFDictionaryGetTypeID()) {
        auto attributes = static_cast<CFDictionaryRef>(item);
        // CFDictionaryGetValue lends its result, so neither value here goes into a CfPtr; both
        // stay valid as long as `item` does.
        auto account = static_cast<CFStringRef>(CFDictionaryGetValue(attributes, kSecAttrAccount));
        if (account) match.account = std_string(account);
        auto data = static_cast<CFDataRef>(CFDictionaryGetValue(attributes, kSecValueData));
        if (data) match.data = std_bytes(data);
    } else if (query.return_data && CFGetTypeID(item) == CFDataGetTypeID()) {
        match.data = std_bytes(static_cast<CFDataRef>(item));
    }
    return match;
}

class SecurityFramework final : public keychain::Api {
public:
    int copy_matching(const Query& query, std::vector<Match>& result) override {
        std::vector<CfPtr<CFTypeRef>> keep;
        auto dict = dictionary(query, keep);
        CFTypeRef found = nullptr;
        OSStatus status = SecItemCopyMatching(dict.get(), &found);
        // Takes ownership before the early return below, so the result is released on every way
        // out. The matches are copied into `result` before that happens.
        CfPtr<CFTypeRef> owned(found);
        if (status != errSecSuccess || !found) return status;
        // MatchLimit::all yields an array, a single match yields the object itself. When nothing
        // was found `result` stays as it was, so callers must look at the status and at whether it
        // is empty.
        if (CFGetTypeID(found) == CFArrayGetTypeID()) {
            auto list = static_cast<CFArrayRef>(found);
            for (CFIndex i = 0; i < CFArrayGetCount(list); ++i)
                result.push_back(match_of(CFArrayGetValueAtIndex(list, i), query));
        } else {
            result.push_back(match_of(found, query));
        }
        return status;
    }

    int add(const Query& item) override {
        std::vector<CfPtr<CFTypeRef>> keep;
        // The temporary dictionary lives until the end of this full expression, so past the call.
        // The null argument declines a copy of the new item.
        return SecItemAdd(dictionary(item, keep).get(), nullptr);
    }

    // SecItemUpdate takes two dictionaries: `match` picks the item, `attributes` says what
    // changes. Only the value is listed there, so the item keeps its service and account.
    int update(const Query& match, const std::string& data) override {
        std::vector<CfPtr<CFTypeRef>> keep;
        auto query = dictionary(match, keep);
        CfPtr<CFMutableDictionaryRef> attributes(
            CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
        auto value = cf_data(data);
        CFDictionarySetValue(attributes.get(), kSecValueData, value.get());
        return SecItemUpdate(query.get(), attributes.get());
    }

    // `match` alone decides what is deleted. With no account it would cover the whole service, so
    // KeychainStore passes a query that names one.
    int remove(const Query& match) override {
        std::vector<CfPtr<CFTypeRef>> keep;
        return SecItemDelete(dictionary(match, keep).get());
    }
};

}  // namespace

// No keychain call happens here, so a keychain that cannot be used shows up as an exception from
// the first read or write, not as a null store.
std::unique_ptr<Store> open_platform_store(const std::string& scope) {
    return keychain::make_store(std::make_unique<SecurityFramework>(), scope);
}

}  // namespace quillory::credential_store
