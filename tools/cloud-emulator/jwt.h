#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "engine/text/json_util.h"

namespace quillory::cloud_emulator::jwt {

std::string base64url_encode(std::string_view bytes);
// Empty on malformed input (padding tolerated).
bool base64url_decode(std::string_view text, std::string& out);
// base64url(SHA-256(text)), the S256 PKCE challenge of a verifier.
std::string s256_challenge(std::string_view verifier);
// Random bytes as lower-case hex, for opaque tokens and codes.
std::string random_hex(size_t bytes);

std::string sign_hs256(const json& claims, std::string_view secret);

enum class Verdict { valid, malformed, bad_signature, expired };
struct Verified {
    Verdict verdict = Verdict::malformed;
    json claims;
};
// Checks the HS256 signature and, when present, exp against `now`.
Verified verify_hs256(std::string_view token, std::string_view secret,
                      std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

long long unix_seconds(std::chrono::system_clock::time_point when = std::chrono::system_clock::now());

}  // namespace quillory::cloud_emulator::jwt
