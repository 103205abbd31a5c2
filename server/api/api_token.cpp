/*
 * Makes the API token, stores it for other processes of the same owner, and checks what callers
 * present. A token from generate goes to write; later bearer_token cuts the caller's token out of
 * the header and same_token compares it with the expected one. A separate path lets a client test
 * the backend first: valid_nonce vets the challenge and proof answers it. No state is kept here,
 * so the token is passed in each time.
 */
#include "api_token.h"

#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <cerrno>
#include <system_error>

#include "engine/base/digest.h"
#include "engine/store/atomic_file.h"
#include "engine/store/paths.h"

namespace quillory::api::api_token {
namespace {

// Collects bytes in `bits` and emits a character for every six bits. Older bits shifted out at the
// top do no harm, as they have already been emitted.
std::string base64url(const unsigned char* data, size_t size) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    unsigned bits = 0;
    int count = 0;
    for (size_t i = 0; i < size; ++i) {
        bits = (bits << 8) | data[i];
        count += 8;
        while (count >= 6) {
            count -= 6;
            out += kAlphabet[(bits >> count) & 0x3f];
        }
    }
    // Left-over bits are padded with zeros on the right. For 32 bytes, 256 bits give 42 characters
    // and leave 4 bits, which are shifted by 2 to form the 43rd.
    if (count > 0) out += kAlphabet[(bits << (6 - count)) & 0x3f];
    return out;
}

}  // namespace

std::string generate() {
    std::array<unsigned char, kRandomBytes> bytes{};
    // getentropy reads the kernel's random source and fails rather than hand out weak bytes.
    if (::getentropy(bytes.data(), bytes.size()) != 0)
        throw std::system_error(errno, std::generic_category(), "cannot read random bytes for the API token");
    return base64url(bytes.data(), bytes.size());
}

std::filesystem::path write(const std::filesystem::path& folder, const std::string& token) {
    paths::create_private_folders(folder);
    // The file itself is owner-only whatever the folder allows (some file systems keep no modes).
    ::chmod(folder.c_str(), 0700);
    auto path = folder / kFileName;
    write_file_atomically(path, token, 0600);
    return path;
}

// The scheme matches in any letter case, and a header with nothing after "Bearer " gives an empty
// result. The result is a view into the argument, so it must not outlive it.
std::string_view bearer_token(std::string_view authorization) {
    constexpr std::string_view kScheme = "Bearer ";
    if (authorization.size() <= kScheme.size()) return {};
    for (size_t i = 0; i < kScheme.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(authorization[i])) !=
            std::tolower(static_cast<unsigned char>(kScheme[i])))
            return {};
    return authorization.substr(kScheme.size());
}

bool same_token(std::string_view given, std::string_view expected) {
    // An empty expected token matches nothing, not even an empty given one.
    if (given.size() != expected.size() || expected.empty()) return false;
    unsigned char difference = 0;
    // Differences are gathered over the whole length instead of stopping at the first, which keeps
    // the time independent of the content.
    for (size_t i = 0; i < expected.size(); ++i) difference |= static_cast<unsigned char>(given[i] ^ expected[i]);
    return difference == 0;
}

bool valid_nonce(std::string_view nonce) {
    if (nonce.size() < kMinNonceLength || nonce.size() > kMaxNonceLength) return false;
    for (char c : nonce) {
        const bool base64url =
            (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (!base64url) return false;
    }
    return true;
}

std::string proof(std::string_view token, int port, std::string_view nonce) {
    const std::string message = "quillory-api-proof\n" + std::to_string(port) + "\n" + std::string(nonce);
    const std::string mac = digest::hmac_sha256(token, message);
    return base64url(reinterpret_cast<const unsigned char*>(mac.data()), mac.size());
}

}  // namespace quillory::api::api_token
