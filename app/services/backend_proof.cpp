/*
 * Challenges whatever listens at a base address and hands the caller the token only once the
 * answer matches. prove() sends a random nonce, waits for the answer, then reads the token file
 * and recomputes the proof from token, port and nonce. The request carries the nonce alone, so a
 * listener that fails has learned nothing of the token.
 */
#include "services/backend_proof.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageAuthenticationCode>
#include <QRandomGenerator>
#include <array>

#include "services/backend_address.h"
#include "services/http_exchange.h"

namespace BackendProof {

namespace {

constexpr auto base64url = QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals;

// Time that depends only on the lengths: a listener learns nothing from how long the check took.
bool sameBytes(const QByteArray& given, const QByteArray& expected) {
    // An empty expected value matches nothing, so two empty arrays do not pass as equal.
    if (given.size() != expected.size() || expected.isEmpty()) return false;
    unsigned char difference = 0;
    // Differing bits pile up over the whole length instead of ending the loop at the first
    // mismatch.
    for (qsizetype i = 0; i < expected.size(); ++i) difference |= static_cast<unsigned char>(given[i] ^ expected[i]);
    return difference == 0;
}

// Another status, broken JSON or a proof that is not a string all end as an empty array, which
// sameBytes() refuses by its length.
QByteArray proofIn(const HttpExchange::Answer& answer) {
    if (answer.status != 200) return {};
    const QJsonValue proof = QJsonDocument::fromJson(answer.bytes).object().value(QStringLiteral("proof"));
    return proof.isString() ? proof.toString().toLatin1() : QByteArray();
}

}  // namespace

QByteArray freshNonce() {
    std::array<quint32, 8> words{};
    QRandomGenerator::system()->fillRange(words.data(), words.size());
    // sizeof covers the whole array: 8 words of 4 bytes are the 32 random bytes.
    return QByteArray(reinterpret_cast<const char*>(words.data()), sizeof(words)).toBase64(base64url);
}

QByteArray expectedProof(const QByteArray& token, int port, const QByteArray& nonce) {
    const QByteArray message = QByteArrayLiteral("quillory-api-proof\n") + QByteArray::number(port) + '\n' + nonce;
    return QMessageAuthenticationCode::hash(message, token, QCryptographicHash::Sha256).toBase64(base64url);
}

QCoro::Task<std::optional<QByteArray>> prove(QNetworkAccessManager& network, QUrl base, QString tokenFolder,
                                             std::optional<std::chrono::milliseconds> timeout) {
    const QByteArray nonce = freshNonce();
    HttpExchange::Request request{"GET",
                                  HttpExchange::address(base, QString::fromLatin1(path),
                                                        {{QStringLiteral("nonce"), QString::fromLatin1(nonce)}})};
    request.timeout = timeout;
    // A redirect would send the challenge on to whoever the listener names; it is no proof.
    request.followRedirects = false;
    request.peerName = HttpExchange::PeerName::Host;
    const HttpExchange::Answer answer = co_await HttpExchange::send(network, std::move(request));
    const std::optional<QByteArray> token = BackendAddress::readApiToken(tokenFolder);
    // A base address without a port counts as port 80, the HTTP default. A missing token and a
    // wrong proof look the same to the caller.
    if (!token || !sameBytes(proofIn(answer), expectedProof(*token, base.port(80), nonce))) co_return std::nullopt;
    co_return token;
}

QString refusalMessage(int port, const QString& tokenFolder) {
    return QStringLiteral(
               "Another program is using port %1 and cannot prove it is this app's backend (whose token is in %2), "
               "so Quillory won't send it anything. Stop that program, or start the backend with the same data "
               "folder.")
        .arg(port)
        .arg(QDir(tokenFolder).filePath(QString::fromLatin1(BackendAddress::apiTokenFileName)));
}

}  // namespace BackendProof
