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

}  // namespace quillory::api::api_token
