/*
 * Picks a signed-in user's name, picture and initial for display by trying sources in order of
 * preference, with an empty value treated like a missing one.
 */
#include "present/account_text.h"

namespace AccountText {

QString displayName(const CloudUser& user) {
    if (user.email && !user.email->isEmpty()) return *user.email;
    const QString name = user.fullName();
    if (!name.isEmpty()) return name;
    return QStringLiteral("Account");
}

std::optional<QString> pictureUrl(const CloudUser& user) {
    if (user.provider() == QLatin1String("apple")) return std::nullopt;
    if (!user.avatarUrl().isEmpty()) return user.avatarUrl();
    if (!user.picture().isEmpty()) return user.picture();
    return std::nullopt;
}

QString initial(const QString& displayName) {
    if (displayName.isEmpty()) return QStringLiteral("?");
    // A surrogate pair is one character to the reader.
    const qsizetype length = displayName.at(0).isHighSurrogate() && displayName.size() > 1 ? 2 : 1;
    return displayName.left(length).toUpper();
}

}  // namespace AccountText
