/*
 * Signs and checks HS256 JSON Web Tokens, and makes PKCE challenges and random hex strings, with
 * OpenSSL doing the cryptography. Signing joins two base64url parts with a dot, computes an HMAC
 * over that text and appends it as the third part. Checking splits the token again and compares
 * signatures before it looks at the expiry. Nothing is kept between calls: secret and time come in
 * as arguments.
 */
#include "jwt.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <stdexcept>

namespace quillory::cloud_emulator::jwt {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

int alphabet_index(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '-') return 62;
    if (c == '_') return 63;
    return -1;
}

std::string hmac_sha256(std::string_view data, std::string_view key) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
         data.size(), out, &length);
    return std::string(reinterpret_cast<char*>(out), length);
}

}  // namespace

std::string base64url_encode(std::string_view bytes) {
    std::string out;
    unsigned value = 0;
    int bits = 0;
    for (unsigned char c : bytes) {
        // Old bits shift out at the top and the mask takes six at a time, so the wrap of the
        // unsigned value does not matter. For "M" (77) the loop writes 77 >> 2 = 19, "T", and
        // keeps 2 bits.
        value = (value << 8) | c;
        bits += 8;
        while (bits >= 6) {
            bits -= 6;
            out += kAlphabet[(value >> bits) & 0x3F];
        }
    }
    // Left-over bits are filled up with zeros to one last digit: 77 << 4, masked, is 16, "Q". "M"
    // thus becomes "TQ", without "=" padding.
    if (bits > 0) out += kAlphabet[(value << (6 - bits)) & 0x3F];
    return out;
}

bool base64url_decode(std::string_view text, std::string& out) {
    out.clear();
    while (!text.empty() && text.back() == '=') text.remove_suffix(1);
    unsigned value = 0;
    int bits = 0;
    for (char c : text) {
        int index = alphabet_index(c);
        // out may already hold bytes decoded before the bad character, so callers go by the return
        // value.
        if (index < 0) return false;
        value = (value << 6) | static_cast<unsigned>(index);
        bits += 6;
        // "TQ" brings 12 bits: the upper 8 give back 77, and the remaining 4 are dropped.
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((value >> bits) & 0xFF);
        }
    }
    return true;
}

std::string s256_challenge(std::string_view verifier) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
    return base64url_encode(std::string_view(reinterpret_cast<char*>(digest), sizeof digest));
}

std::string random_hex(size_t bytes) {
    std::string raw(bytes, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(raw.data()), static_cast<int>(bytes)) != 1)
        throw std::runtime_error("no random bytes available");
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : raw) {
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
    }
    return out;
}

std::string sign_hs256(const json& claims, std::string_view secret) {
    std::string signing_input =
        base64url_encode(R"({"alg":"HS256","typ":"JWT"})") + "." + base64url_encode(json_util::dump_compact(claims));
    return signing_input + "." + base64url_encode(hmac_sha256(signing_input, secret));
}

Verified verify_hs256(std::string_view token, std::string_view secret, std::chrono::system_clock::time_point now) {
    Verified result;
    size_t first = token.find('.');
    size_t second = first == std::string_view::npos ? first : token.find('.', first + 1);
    // A token needs exactly two dots; with fewer or more, the default verdict, malformed, stands.
    if (second == std::string_view::npos || token.find('.', second + 1) != std::string_view::npos) return result;
    std::string header_text, payload_text, signature;
    if (!base64url_decode(token.substr(0, first), header_text) ||
        !base64url_decode(token.substr(first + 1, second - first - 1), payload_text) ||
        !base64url_decode(token.substr(second + 1), signature))
        return result;
    json header = json_util::parse_or_discarded(header_text);
    json payload = json_util::parse_or_discarded(payload_text);
    if (!header.is_object() || !payload.is_object() || json_util::string_or(header, "alg") != "HS256") return result;
    // The HMAC covers the token text as received, not the parsed JSON written out again, which
    // could differ in spacing or key order.
    std::string expected = hmac_sha256(token.substr(0, second), secret);
    // CRYPTO_memcmp needs equal lengths, hence the size check first. Its running time does not
    // depend on where the bytes differ.
    if (expected.size() != signature.size() || CRYPTO_memcmp(expected.data(), signature.data(), expected.size()) != 0) {
        result.verdict = Verdict::bad_signature;
        return result;
    }
    // From here the signature holds, so an expired token hands back its claims too.
    result.claims = payload;
    // The bound is inclusive: exp 1000 is still valid at second 999 and expired at 1000. Without a
    // numeric exp the token does not expire.
    if (payload.contains("exp") && payload["exp"].is_number() && payload["exp"].get<double>() <= unix_seconds(now)) {
        result.verdict = Verdict::expired;
        return result;
    }
    result.verdict = Verdict::valid;
    return result;
}

long long unix_seconds(std::chrono::system_clock::time_point when) {
    return std::chrono::duration_cast<std::chrono::seconds>(when.time_since_epoch()).count();
}

}  // namespace quillory::cloud_emulator::jwt
