#pragma once

#include <QString>

// The OAuth 2.0 PKCE pair (RFC 7636, method S256).
namespace Pkce {

// 112 lower-case hexadecimal characters from the system's secure random source (56 random bytes,
// the same form and strength as the official JavaScript client's verifier).
QString generateVerifier();

// base64url(SHA-256(verifier)) without padding: 43 characters.
QString challengeOf(const QString& verifier);

}  // namespace Pkce
