/*
 * Fetches web pages over one libcurl handle that is kept for the life of the process, and refuses
 * connections to non-public addresses unless the host is on an allow list. get() hands the work to
 * a single Session, which follows redirects itself so that scheme, remaining time and allow list
 * are looked at again for each hop. The address is checked in on_open_socket(), when libcurl is
 * about to open the connection, while on_data() collects the body. Fetches run one at a time under
 * a mutex because they share the handle and its cookies.
 */
#include "browser_session.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sstream>
#include <vector>

namespace quillory::browser_session {
namespace {

using Clock = std::chrono::steady_clock;

std::string lower(std::string text) {
    // The lambda takes unsigned char because std::tolower is undefined for negative values.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// Splits a comma-separated list, trims blanks and lowers the case to match what parse() returns:
// "Printer, NAS ,," gives "printer" and "nas". An unset variable gives an empty list.
std::vector<std::string> allowed_hosts() {
    std::vector<std::string> hosts;
    const char* value = std::getenv("QUILLORY_FETCH_ALLOW_HOSTS");
    std::stringstream list(value ? value : "");
    for (std::string host; std::getline(list, host, ',');) {
        // For an entry of blanks alone the search returns npos and the whole text is erased; the
        // next line then computes npos + 1 = 0, which is harmless on an empty string.
        host.erase(0, host.find_first_not_of(" \t"));
        host.erase(host.find_last_not_of(" \t") + 1);
        if (!host.empty()) hosts.push_back(lower(host));
    }
    return hosts;
}

struct UrlParts {
    std::string scheme;
    std::string host;
};

std::optional<UrlParts> parse(const std::string& url) {
    CURLU* handle = curl_url();
    std::optional<UrlParts> parts;
    if (curl_url_set(handle, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
        char* scheme = nullptr;
        char* host = nullptr;
        if (curl_url_get(handle, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
            curl_url_get(handle, CURLUPART_HOST, &host, 0) == CURLUE_OK) {
            std::string h = lower(host);
            // libcurl returns an IPv6 host in brackets. They are removed, so such a host must be
            // written without them in the allow list.
            if (h.size() > 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
            parts = UrlParts{lower(scheme), h};
        }
        // Freed on both outcomes, since the scheme may have been allocated even when reading the
        // host failed; curl_free accepts null.
        curl_free(scheme);
        curl_free(host);
    }
    curl_url_cleanup(handle);
    return parts;
}

// Expects the address in host byte order, so that b0 is its first byte.
bool is_public_v4(uint32_t a) {
    uint8_t b0 = a >> 24, b1 = (a >> 16) & 0xFF;
    if (b0 == 0 || b0 == 10 || b0 == 127) return false;        // this network, private, loopback
    if (b0 == 169 && b1 == 254) return false;                   // link-local
    // The mask keeps the upper four bits, which covers second bytes 16 to 31: 20 gives 16 and is
    // private, 32 gives 32 and is not.
    if (b0 == 172 && (b1 & 0xF0) == 16) return false;           // private
    if (b0 == 192 && b1 == 168) return false;                   // private
    if (b0 == 100 && (b1 & 0xC0) == 64) return false;           // carrier-grade NAT
    if (b0 >= 224) return false;                                // multicast, reserved, broadcast
    return true;
}

// State of one hop, reached by both callbacks through their user pointer.
struct Transfer {
    std::string body;
    bool allow_any_address = false;
};

size_t on_data(char* data, size_t size, size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    size_t bytes = size * count;
    // The inner min keeps the subtraction from going below zero. With 10 bytes left and 50
    // arriving, 10 are stored and 50 reported as handled; reporting fewer would make libcurl fail
    // the transfer.
    size_t room = kMaxBodyBytes - std::min(kMaxBodyBytes, transfer->body.size());
    transfer->body.append(data, std::min(bytes, room));
    return bytes;  // the rest of an oversized page is read and dropped; the connection stays usable
}

curl_socket_t on_open_socket(void* user, curlsocktype, curl_sockaddr* address) {
    auto* transfer = static_cast<Transfer*>(user);
    // Checks the address the name resolved to, not the name, so a public-looking host that points
    // to a private address is refused. CURL_SOCKET_BAD makes libcurl treat that address as one it
    // could not connect to.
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
        m_headers = curl_slist_append(m_headers, "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8");
        m_headers = curl_slist_append(m_headers, "Accept-Language: en-US,en;q=0.9");
        // libcurl keeps the pointer and does not copy the list, so m_headers must live as long as
        // the handle uses it.
        curl_easy_setopt(m_curl, CURLOPT_HTTPHEADER, m_headers);
        // This also makes libcurl decompress the reply, so the body limit in on_data() counts
        // decompressed bytes.
        curl_easy_setopt(m_curl, CURLOPT_ACCEPT_ENCODING, "gzip, deflate, br");
        curl_easy_setopt(m_curl, CURLOPT_COOKIEFILE, "");  // cookie engine on, in memory only
        // Keeps libcurl from using signals for timeouts, which is unsuitable in a program with
        // several threads.
        curl_easy_setopt(m_curl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(m_curl, CURLOPT_FOLLOWLOCATION, 0L);  // every hop is checked here
        curl_easy_setopt(m_curl, CURLOPT_PROTOCOLS_STR, "http,https");
        // A proxy would hide the real destination from the address check.
        curl_easy_setopt(m_curl, CURLOPT_PROXY, "");
        curl_easy_setopt(m_curl, CURLOPT_WRITEFUNCTION, on_data);
        curl_easy_setopt(m_curl, CURLOPT_OPENSOCKETFUNCTION, on_open_socket);
    }

    std::optional<Response> get(const std::string& url, std::chrono::milliseconds timeout, const HopFilter& may_follow) {
        std::lock_guard lock(m_mutex);
        // One deadline covers all hops: with a timeout of 5000 ms, a first hop that took 3000
        // leaves 2000 for the next. It is set after the lock is taken, so waiting for another
        // fetch does not count.
        auto deadline = Clock::now() + timeout;
        std::vector<std::string> allowed = allowed_hosts();
        std::string current = url;
        // The bound is inclusive: the first request plus up to kMaxRedirects further ones.
        for (int hop = 0; hop <= kMaxRedirects; ++hop) {
            auto parts = parse(current);
            if (!parts || (parts->scheme != "http" && parts->scheme != "https")) return std::nullopt;
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            // Must return here, because libcurl reads a timeout of 0 as no limit at all.
            if (left <= 0) return std::nullopt;
            Transfer transfer;
            // Decided anew for the host of this hop, so a redirect from an allowed host to another
            // one does not carry the exemption along.
            transfer.allow_any_address = std::find(allowed.begin(), allowed.end(), parts->host) != allowed.end();
            curl_easy_setopt(m_curl, CURLOPT_URL, current.c_str());
            curl_easy_setopt(m_curl, CURLOPT_TIMEOUT_MS, static_cast<long>(left));
            // Both pointers refer to a local of this loop pass and are set again before the next
            // transfer; the handle must not be used with the old ones.
            curl_easy_setopt(m_curl, CURLOPT_WRITEDATA, &transfer);
            curl_easy_setopt(m_curl, CURLOPT_OPENSOCKETDATA, &transfer);
            if (curl_easy_perform(m_curl) != CURLE_OK) return std::nullopt;
            long status = 0;
            curl_easy_getinfo(m_curl, CURLINFO_RESPONSE_CODE, &status);
            char* location = nullptr;
            curl_easy_getinfo(m_curl, CURLINFO_REDIRECT_URL, &location);
            // A 3xx status without a redirect target is no redirect here and is returned like any
            // other response.
            if (status >= 300 && status < 400 && location) {
                // libcurl has already made this URL absolute. It still owns the text, so it is
                // copied before the handle is used again.
                current = location;
                // The filter sees redirect targets but not the first URL; an empty filter lets all
                // of them through.
                if (may_follow && !may_follow(current)) return std::nullopt;
                continue;
            }
            char* type = nullptr;
            curl_easy_getinfo(m_curl, CURLINFO_CONTENT_TYPE, &type);
            // The HTTP status is not judged, so a 404 page is a Response too. `current` is the
            // address after the redirects.
            return Response{status, current, type ? type : "", std::move(transfer.body)};
        }
        return std::nullopt;  // a redirect loop
    }

private:
    std::mutex m_mutex;
    CURL* m_curl = nullptr;
    curl_slist* m_headers = nullptr;
};

}  // namespace

bool is_public_address(const sockaddr* address) {
    if (address->sa_family == AF_INET) {
        auto* v4 = reinterpret_cast<const sockaddr_in*>(address);
        return is_public_v4(ntohl(v4->sin_addr.s_addr));
    }
    if (address->sa_family != AF_INET6) return false;
    const in6_addr& a = reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr;
    const uint8_t* b = a.s6_addr;
    // An IPv4 address embedded in IPv6 is judged by its last four bytes under the IPv4 rules;
    // otherwise a private one could pass in this form.
    if (IN6_IS_ADDR_V4MAPPED(&a) || IN6_IS_ADDR_V4COMPAT(&a))
        return is_public_v4((uint32_t(b[12]) << 24) | (uint32_t(b[13]) << 16) | (uint32_t(b[14]) << 8) | b[15]);
    if (IN6_IS_ADDR_UNSPECIFIED(&a) || IN6_IS_ADDR_LOOPBACK(&a)) return false;
    if (b[0] == 0xFF) return false;                       // multicast
    if (b[0] == 0xFE && (b[1] & 0xC0) == 0x80) return false;  // link-local
    // The mask ignores the lowest bit, so first bytes 0xFC and 0xFD both match.
    if ((b[0] & 0xFE) == 0xFC) return false;              // unique local
    return true;
}

std::optional<Response> get(const std::string& url, std::chrono::milliseconds timeout, const HopFilter& may_follow) {
    // Made at the first fetch and kept for the life of the process, so cookies carry over.
    static Session session;
    return session.get(url, timeout, may_follow);
}

}  // namespace quillory::browser_session
