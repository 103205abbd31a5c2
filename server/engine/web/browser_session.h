#pragma once

#include <sys/socket.h>
#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace quillory::browser_session {

struct Response {
    long status = 0;
    std::string final_url;     // after every redirect
    std::string content_type;  // of the final response, empty when none
    std::string body;          // decoded (gzip, deflate, br), cut at kMaxBodyBytes
};

// Pages larger than this are read only this far: a description sits near the top.
inline constexpr size_t kMaxBodyBytes = 4 * 1024 * 1024;
inline constexpr int kMaxRedirects = 30;

// GET with the browser-like headers of the job-description fetcher, following redirects, on the one
// session of the process (cookies kept in memory, connections reused). Only http and https are
// followed, and no hop may lead to a loopback, private, link-local or multicast address unless its
// host is listed in QUILLORY_FETCH_ALLOW_HOSTS (comma-separated). Nothing on any failure or after
// `timeout` in total; nothing either when `may_follow` refuses a redirect target. Callable from one
// thread at a time.
using HopFilter = std::function<bool(const std::string& url)>;
std::optional<Response> get(const std::string& url, std::chrono::milliseconds timeout,
                            const HopFilter& may_follow = {});

// Whether a destination is on the public internet.
bool is_public_address(const sockaddr* address);

}  // namespace quillory::browser_session
