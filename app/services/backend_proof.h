#pragma once

#include <qcoro/qcorotask.h>
#include <QByteArray>
#include <QString>
#include <QUrl>
#include <chrono>
#include <optional>

class QNetworkAccessManager;

// Whatever listens on the backend's port may be another local user's program that took the port
// first. Before the app sends the API token, or anything secret, the listener must prove that it
// holds the token of the app's data folder: it answers a fresh random challenge with
// HMAC-SHA256 keyed with the token, which it can only compute if it can read the owner-only file.
namespace BackendProof {

// The backend's open route: GET /auth/proof?nonce=<nonce> → {"proof": "<proof>"}.
inline constexpr const char* path = "/auth/proof";

// 32 bytes from the system's random source, base64url without padding (43 characters).
QByteArray freshNonce();

// base64url (no padding) of HMAC-SHA256(token, "quillory-api-proof\n<port>\n<nonce>"): the port is
// part of it, so a backend on another port cannot lend its answer to a listener on ours.
QByteArray expectedProof(const QByteArray& token, int port, const QByteArray& nonce);

// Challenges the listener at `base` (its port is the one proven). The token is read from
// <tokenFolder>/api-token once the answer is in, since a backend that just started writes its token
// before it answers. Returns that token when the answer proves it, none when the listener answered
// anything else (or there is no token to check against); throws TransportException or
// TimeoutException when no answer comes.
QCoro::Task<std::optional<QByteArray>> prove(QNetworkAccessManager& network, QUrl base, QString tokenFolder,
                                             std::optional<std::chrono::milliseconds> timeout);

// What the app says about a listener that failed the proof.
QString refusalMessage(int port, const QString& tokenFolder);

}  // namespace BackendProof
