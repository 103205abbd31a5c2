#pragma once

#include <QString>
#include <QUrl>
#include <optional>

// Links found in mail are outside input: they are opened only as web or mail addresses, so a
// message can never make the system run a local file or another handler.
namespace LinkRules {

// The link as a URI, or none when it does not parse. `encodeFirst`: retry after percent-encoding
// the characters a URI cannot hold.
std::optional<QUrl> parse(const QString& text, bool encodeFirst);
// http, https and mailto only.
bool openable(const QUrl& url);

}  // namespace LinkRules
