#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quillory::digest {

// Lower-case hexadecimal digests.
std::string sha256_hex(std::string_view data);
std::string md5_hex(std::string_view data);
// The raw 32 bytes of HMAC-SHA256 of `message` under `key`.
std::string hmac_sha256(std::string_view key, std::string_view message);
// MD5 of a file read in pieces of 8192 bytes; none when it cannot be read.
std::optional<std::string> md5_file_hex(const std::filesystem::path& file);

}  // namespace quillory::digest
