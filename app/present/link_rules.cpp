/*
 * Turns outside text into a QUrl and decides which schemes may be opened. webAddress runs parse
 * and then isWebAddress, so a mailto link that openable accepts is still refused there.
 */
#include "present/link_rules.h"

namespace LinkRules {

namespace {

std::optional<QUrl> strict(const QString& text) {
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty()) return std::nullopt;
    return url;
}

}  // namespace

std::optional<QUrl> parse(const QString& text, bool encodeFirst) {
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty() || trimmed.size() > 8192) return std::nullopt;
    if (std::optional<QUrl> url = strict(trimmed)) return url;
    if (!encodeFirst) return std::nullopt;
    // The reserved and unreserved characters stay; everything else (spaces, quotes, non-ASCII) is
    // percent-encoded, as a full-URI encoding does.
    const QByteArray encoded = QUrl::toPercentEncoding(trimmed, QByteArrayLiteral(";,/?:@&=+$-_.!~*'()#"));
    // Percent-encoding leaves plain ASCII, so the Latin-1 conversion loses nothing.
    return strict(QString::fromLatin1(encoded));
}

bool openable(const QUrl& url) {
    return url.scheme().toLower() == QLatin1String("mailto") || isWebAddress(url);
}

bool isWebAddress(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    return (scheme == QLatin1String("http") || scheme == QLatin1String("https")) && !url.host().isEmpty();
}

std::optional<QUrl> webAddress(const QString& text) {
    std::optional<QUrl> url = parse(text, true);
    if (!url || !isWebAddress(*url)) return std::nullopt;
    return url;
}

}  // namespace LinkRules
