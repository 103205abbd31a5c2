#pragma once

#include <QString>
#include <optional>

#include "services/cloud/cloud_session.h"

// What the user badge shows for a signed-in user.
namespace AccountText {

// The e-mail; else the user metadata's full_name; else "Account".
QString displayName(const CloudUser& user);
// None for Apple sign-ins; else avatar_url, else picture, else none.
std::optional<QString> pictureUrl(const CloudUser& user);
// The first character of the name in upper case, "?" for an empty name.
QString initial(const QString& displayName);

inline const QString localProfile = QStringLiteral("Local profile");

}  // namespace AccountText
