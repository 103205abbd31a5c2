#pragma once

#include <filesystem>
#include <string>
#include <string_view>

// The local API's bearer token: only a process that can read the owner-only token file (the app,
// the owner's own tools) can use the API; other local users cannot.
namespace quillory::api::api_token {

inline constexpr const char* kFileName = "api-token";
inline constexpr size_t kRandomBytes = 32;

// 32 bytes from the operating system's random source, base64url without padding (43 characters).
std::string generate();

// Writes `token` to <folder>/api-token atomically with mode 0600, the folder made 0700 where the
// file system allows. Throws std::system_error when the file cannot be written.
std::filesystem::path write(const std::filesystem::path& folder, const std::string& token);

// The token of an "Authorization: Bearer <token>" header value; empty when it is not one.
std::string_view bearer_token(std::string_view authorization);

// Compares in time that depends only on the lengths, so a caller learns nothing from timing.
bool same_token(std::string_view given, std::string_view expected);

// A caller's challenge: base64url characters, long enough to be fresh each time, short enough to
// cost nothing.
inline constexpr size_t kMinNonceLength = 22;
inline constexpr size_t kMaxNonceLength = 128;
bool valid_nonce(std::string_view nonce);

// What this backend answers to a challenge, so that a client can tell it holds the token before
// sending the token or anything secret: base64url (no padding) of HMAC-SHA256 keyed with the token
// over "quillory-api-proof\n<port>\n<nonce>". The port in the message keeps a program on another
// port from passing on our answer as its own.
std::string proof(std::string_view token, int port, std::string_view nonce);

}  // namespace quillory::api::api_token
