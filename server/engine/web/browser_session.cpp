/*
 * Fetches pages over HTTP with one long-lived curl handle, following redirects itself so that each
 * hop is checked before it is requested. A fetch takes the session's lock, then for each hop
 * parses the URL, works out the time left and hands curl a fresh transfer record. Curl calls back
 * with that record twice over: to open a socket, where the resolved address is judged, and to
 * deliver the body, which is capped. Cookies live in the handle and are shared by all fetches.
 */
#include "engine/web/browser_session.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <mutex>
#include <sstream>
#include <vector>

#include "engine/text/ascii.h"

namespace quillory::browser_session {
namespace {

using Clock = std::chrono::steady_clock;

// Read from the environment again for each fetch. Entries are compared whole with the parsed host,
// so there are no wildcards or ports, and an IPv6 address is listed without brackets. " LocalHost
// , ::1" gives localhost and ::1; an unset variable gives an empty list.
std::vector<std::string> allowed_hosts() {
    std::vector<std::string> hosts;
    const char* value = std::getenv("QUILLORY_FETCH_ALLOW_HOSTS");
    std::stringstream list(value ? value : "");
    for (std::string host; std::getline(list, host, ',');) {
        host.erase(0, host.find_first_not_of(" \t"));
        host.erase(host.find_last_not_of(" \t") + 1);
        if (!host.empty()) hosts.push_back(ascii::lower(host));
    }
    return hosts;
}

struct UrlParts {
    std::string scheme;
    std::string host;
};

// With no flags set curl guesses no scheme, so a URL without one gives nothing.
std::optional<UrlParts> parse(const std::string& url) {
    CURLU* handle = curl_url();
    std::optional<UrlParts> parts;
    if (curl_url_set(handle, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
        char* scheme = nullptr;
        char* host = nullptr;
        if (curl_url_get(handle, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
            curl_url_get(handle, CURLUPART_HOST, &host, 0) == CURLUE_OK) {
            std::string h = ascii::lower(host);
            // Curl returns an IPv6 host in brackets; without them "[::1]" matches an allow-list
            // entry of ::1.
            if (h.size() > 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
            parts = UrlParts{ascii::lower(scheme), h};
        }
        // Both strings were allocated by curl for the caller. The first may be set when the second
        // call failed, so they are freed on either outcome.
        curl_free(scheme);
        curl_free(host);
    }
    curl_url_cleanup(handle);
    return parts;
}

// The base is in host byte order with its bits after the prefix zero, since a masked address is
// compared with it directly. The prefix must be 1 to 32: zero would shift a 32-bit value by 32,
// which is undefined.
struct Block {
    uint32_t base;
    int prefix;
};

constexpr uint32_t v4(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
    return (uint32_t(a) << 24) | (uint32_t(b) << 16) | (uint32_t(c) << 8) | d;
}

// The IANA IPv4 special-purpose registry's blocks, none of them a place for a job posting.
constexpr Block kSpecialV4[] = {
    {v4(0, 0, 0, 0), 8},        // this network
    {v4(10, 0, 0, 0), 8},       // private
    {v4(100, 64, 0, 0), 10},    // carrier-grade NAT
    {v4(127, 0, 0, 0), 8},      // loopback
    {v4(169, 254, 0, 0), 16},   // link-local
    {v4(172, 16, 0, 0), 12},    // private
    {v4(192, 0, 0, 0), 24},     // IETF protocol assignments
    {v4(192, 0, 2, 0), 24},     // documentation
    {v4(192, 31, 196, 0), 24},  // AS112
    {v4(192, 52, 193, 0), 24},  // AMT
    {v4(192, 88, 99, 0), 24},   // 6to4 relay anycast
    {v4(192, 168, 0, 0), 16},   // private
    {v4(192, 175, 48, 0), 24},  // AS112 direct delegation
    {v4(198, 18, 0, 0), 15},    // benchmarking
    {v4(198, 51, 100, 0), 24},  // documentation
    {v4(203, 0, 113, 0), 24},   // documentation
    {v4(224, 0, 0, 0), 3},      // multicast, reserved, broadcast
};

bool is_public_v4(uint32_t a) {
    for (const Block& block : kSpecialV4) {
        uint32_t mask = ~uint32_t(0) << (32 - block.prefix);
        if ((a & mask) == block.base) return false;
    }
    return true;
}

uint32_t v4_at(const uint8_t* bytes) {
    return v4(bytes[0], bytes[1], bytes[2], bytes[3]);
}

// Whether the first `bits` bits of `address` are those of `prefix`.
bool starts_with_bits(const uint8_t* address, std::initializer_list<uint8_t> prefix, int bits) {
    // The prefix must supply enough bytes for all the bits, as bits without a byte go uncompared.
    // For fe80 and 10 bits, the first byte is compared whole and the second under 0xC0, so fe80 to
    // febf match.
    int index = 0;
    for (uint8_t byte : prefix) {
        int take = std::min(8, bits - index * 8);
        if (take <= 0) break;
        auto mask = static_cast<uint8_t>(0xFF << (8 - take));
        if ((address[index] & mask) != (byte & mask)) return false;
        ++index;
    }
    return true;
}

// One hop's state, reached by both curl callbacks through the same pointer.
struct Transfer {
    std::string body;
    bool allow_any_address = false;
};

size_t on_data(char* data, size_t size, size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    size_t bytes = size * count;
    // The inner minimum keeps the subtraction from wrapping below zero. Returning fewer bytes than
    // were delivered would make curl abort the transfer.
    size_t room = kMaxBodyBytes - std::min(kMaxBodyBytes, transfer->body.size());
    transfer->body.append(data, std::min(bytes, room));
    return bytes;  // the rest of an oversized page is read and dropped; the connection stays usable
}

curl_socket_t on_open_socket(void* user, curlsocktype, curl_sockaddr* address) {
    auto* transfer = static_cast<Transfer*>(user);
    if (!transfer->allow_any_address && !is_public_address(&address->addr)) return CURL_SOCKET_BAD;
    return ::socket(address->family, address->socktype, address->protocol);
}

class Session {
public:
    Session() {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        m_curl = curl_easy_init();
        m_headers = curl_slist_append(m_headers,
                                      "User-Agent: Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 "
                                      "(KHTML, like Gecko) Chrome/124.0.0.0 Safari/537.36");
        m_headers =
            curl_slist_append(m_headers, "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8");
        m_headers = curl_slist_append(m_headers, "Accept-Language: en-US,en;q=0.9");
        curl_easy_setopt(m_curl, CURLOPT_HTTPHEADER, m_headers);
        // Curl decompresses the body before on_data sees it, so the size cap counts decompressed
        // bytes.
        curl_easy_setopt(m_curl, CURLOPT_ACCEPT_ENCODING, "gzip, deflate, br");
        curl_easy_setopt(m_curl, CURLOPT_COOKIEFILE, "");  // cookie engine on, in memory only
        // Keeps curl from using signals for its timeouts, which does not suit a process with
        // several threads.
        curl_easy_setopt(m_curl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(m_curl, CURLOPT_FOLLOWLOCATION, 0L);  // every hop is checked here
        curl_easy_setopt(m_curl, CURLOPT_PROTOCOLS_STR, "http,https");
        // A proxy would hide the real destination from the address check.
        curl_easy_setopt(m_curl, CURLOPT_PROXY, "");
        curl_easy_setopt(m_curl, CURLOPT_WRITEFUNCTION, on_data);
        curl_easy_setopt(m_curl, CURLOPT_OPENSOCKETFUNCTION, on_open_socket);
    }

    std::optional<Response> get(const std::string& url, std::chrono::milliseconds timeout,
                                const HopFilter& may_follow) {
        // An easy handle may serve only one thread at a time, so fetches run one after another.
        // The deadline starts after the lock is taken, so waiting for it does not use up the
        // timeout.
        std::lock_guard lock(m_mutex);
        auto deadline = Clock::now() + timeout;
        std::vector<std::string> allowed = allowed_hosts();
        std::string current = url;
        // One first request and at most kMaxRedirects more. The timeout covers them together: of
        // 10 seconds, a first hop taking 4 leaves 6 for the next.
        for (int hop = 0; hop <= kMaxRedirects; ++hop) {
            auto parts = parse(current);
            if (!parts || (parts->scheme != "http" && parts->scheme != "https")) return std::nullopt;
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            // Must come before the option is set, because curl takes a timeout of 0 as no limit.
            if (left <= 0) return std::nullopt;
            // Fresh for each hop, so a redirect's body never mixes with the final page and
            // permission for one host does not pass to the next. Both data pointers must be set
            // again before each perform, as the old record is gone.
            Transfer transfer;
            transfer.allow_any_address = std::find(allowed.begin(), allowed.end(), parts->host) != allowed.end();
            curl_easy_setopt(m_curl, CURLOPT_URL, current.c_str());
            curl_easy_setopt(m_curl, CURLOPT_TIMEOUT_MS, static_cast<long>(left));
            curl_easy_setopt(m_curl, CURLOPT_WRITEDATA, &transfer);
            curl_easy_setopt(m_curl, CURLOPT_OPENSOCKETDATA, &transfer);
            if (curl_easy_perform(m_curl) != CURLE_OK) return std::nullopt;
            long status = 0;
            curl_easy_getinfo(m_curl, CURLINFO_RESPONSE_CODE, &status);
            char* location = nullptr;
            // The target curl would have followed, already made absolute when the Location header
            // was relative.
            curl_easy_getinfo(m_curl, CURLINFO_REDIRECT_URL, &location);
            if (status >= 300 && status < 400 && location) {
                // Copied because the string belongs to the handle. The filter sees redirect
                // targets only, not the first URL, and an empty filter lets them all through; the
                // scheme and host are checked at the top of the next round.
                current = location;
                if (may_follow && !may_follow(current)) return std::nullopt;
                continue;
            }
            char* type = nullptr;
            curl_easy_getinfo(m_curl, CURLINFO_CONTENT_TYPE, &type);
            // Error statuses such as 404 come back as responses too, as does a 3xx without a
            // target; an empty result means that no final response was reached.
            return Response{status, current, type ? type : "", std::move(transfer.body)};
        }
        return std::nullopt;  // a redirect loop
    }

private:
    std::mutex m_mutex;
    CURL* m_curl = nullptr;
    // Curl keeps a pointer to this list instead of a copy, so it must last as long as the handle
    // uses it.
    curl_slist* m_headers = nullptr;
};

}  // namespace

// Families other than IPv4 and IPv6 are not public. The addresses that embed an IPv4 one are
// handled before the table, whose first entry, ::/16, would otherwise refuse every mapped address.
bool is_public_address(const sockaddr* address) {
    if (address->sa_family == AF_INET) {
        auto* v4 = reinterpret_cast<const sockaddr_in*>(address);
        return is_public_v4(ntohl(v4->sin_addr.s_addr));
    }
    if (address->sa_family != AF_INET6) return false;
    const in6_addr& a = reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr;
    const uint8_t* b = a.s6_addr;
    // Addresses that carry an IPv4 address lead to it: judge that address instead.
    if (IN6_IS_ADDR_V4MAPPED(&a) || IN6_IS_ADDR_V4COMPAT(&a)) return is_public_v4(v4_at(b + 12));
    if (starts_with_bits(b, {0x00, 0x64, 0xff, 0x9b, 0, 0, 0, 0, 0, 0, 0, 0}, 96))  // NAT64
        return is_public_v4(v4_at(b + 12));
    if (starts_with_bits(b, {0x20, 0x02}, 16)) return is_public_v4(v4_at(b + 2));  // 6to4
    struct Prefix {
        std::initializer_list<uint8_t> bytes;
        int bits;
    };
    // The IANA IPv6 special-purpose registry's blocks that are not globally reachable or tunnel to
    // an address we cannot judge, and the scopes that are not global.
    static const Prefix kSpecialV6[] = {
        {{0x00, 0x00}, 16},                          // unspecified, loopback, the rest of ::/16
        {{0x00, 0x64, 0xff, 0x9b, 0x00, 0x01}, 48},  // local-use NAT64
        {{0x01, 0x00, 0, 0, 0, 0, 0, 0}, 64},        // discard-only
        {{0x20, 0x01, 0x00}, 23},                    // IETF protocol assignments, Teredo 2001::/32 among them
        {{0x20, 0x01, 0x0d, 0xb8}, 32},              // documentation
        {{0x3f, 0xff}, 20},                          // documentation
        {{0x5f, 0x00}, 16},                          // segment-routing identifiers
        {{0xfc}, 7},                                 // unique local
        {{0xfe, 0x80}, 10},                          // link-local
        {{0xfe, 0xc0}, 10},                          // site-local
        {{0xff}, 8},                                 // multicast
    };
    for (const Prefix& prefix : kSpecialV6)
        if (starts_with_bits(b, prefix.bytes, prefix.bits)) return false;
    return true;
}

std::optional<Response> get(const std::string& url, std::chrono::milliseconds timeout, const HopFilter& may_follow) {
    // Made at the first fetch and kept for the life of the process, so cookies carry over.
    static Session session;
    return session.get(url, timeout, may_follow);
}

}  // namespace quillory::browser_session
