#pragma once

#include <QString>
#include <QUrl>
#include <optional>

// Links found in mail, given by job services, cloud rows or the update site are outside input:
// they are opened only as web (or, from mail, mail) addresses, so no outside text can make the
// system run a local file or another handler.
namespace LinkRules {

// The link as a URI, or none when it does not parse. `encodeFirst`: retry after percent-encoding
// the characters a URI cannot hold.
std::optional<QUrl> parse(const QString& text, bool encodeFirst);
// http, https and mailto only.
bool openable(const QUrl& url);
// http or https with a host.
bool isWebAddress(const QUrl& url);
// The text as a web address to open in the browser; none when it is anything else.
std::optional<QUrl> webAddress(const QString& text);

}  // namespace LinkRules
