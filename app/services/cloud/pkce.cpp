/*
 * Makes the random verifier and the challenge derived from it; the hash is one-way, so the
 * verifier itself must be kept for the later code exchange.
 */
#include "services/cloud/pkce.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QRandomGenerator>

namespace Pkce {

QString generateVerifier() {
    // Keep the size a multiple of four: the fill writes whole 32-bit words, here 14.
    QByteArray bytes(56, Qt::Uninitialized);
    // QRandomGenerator::system() draws from the operating system's cryptographic source.
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(bytes.data()), bytes.size() / 4);
    return QString::fromLatin1(bytes.toHex());
}

QString challengeOf(const QString& verifier) {
    const QByteArray digest = QCryptographicHash::hash(verifier.toLatin1(), QCryptographicHash::Sha256);
    return QString::fromLatin1(digest.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

}  // namespace Pkce
