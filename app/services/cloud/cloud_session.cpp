/*
 * Turns the sign-in service's JSON answers into typed session values, and refuses one that lacks a
 * token, a user or a user id by throwing FormatException. The session parse reads its own fields
 * first and then hands the nested user object to the user parse. Both share a tolerant and a
 * strict helper, which decide whether a missing field becomes an empty value or an error.
 */
#include "services/cloud/cloud_session.h"

#include "services/api_errors.h"

namespace {

QJsonObject objectOrEmpty(const QJsonObject& json, const char* key) {
    const QJsonValue value = json.value(QLatin1String(key));
    return value.isObject() ? value.toObject() : QJsonObject();
}

QString requiredText(const QJsonObject& json, const char* key) {
    const QJsonValue value = json.value(QLatin1String(key));
    if (!value.isString() || value.toString().isEmpty())
        throw FormatException(QStringLiteral("The sign-in answer has no %1").arg(QLatin1String(key)));
    return value.toString();
}

}  // namespace

CloudUser CloudUser::fromJson(const QJsonObject& json) {
    CloudUser user;
    user.id = requiredText(json, "id");
    const QJsonValue email = json.value(QStringLiteral("email"));
    // Empty text counts as no e-mail, so toJson leaves the key out instead of writing an empty
    // one.
    if (email.isString() && !email.toString().isEmpty()) user.email = email.toString();
    user.appMetadata = objectOrEmpty(json, "app_metadata");
    user.userMetadata = objectOrEmpty(json, "user_metadata");
    return user;
}

QJsonObject CloudUser::toJson() const {
    QJsonObject json{{QStringLiteral("id"), id},
                     {QStringLiteral("app_metadata"), appMetadata},
                     {QStringLiteral("user_metadata"), userMetadata}};
    if (email) json.insert(QStringLiteral("email"), *email);
    return json;
}

CloudSession CloudSession::fromJson(const QJsonObject& json, const QDateTime& now) {
    CloudSession session;
    session.accessToken = requiredText(json, "access_token");
    session.refreshToken = requiredText(json, "refresh_token");
    const QJsonValue type = json.value(QStringLiteral("token_type"));
    // Otherwise the member's default, "bearer", stays.
    if (type.isString() && !type.toString().isEmpty()) session.tokenType = type.toString();
    const QJsonValue expiresAt = json.value(QStringLiteral("expires_at"));
    const QJsonValue expiresIn = json.value(QStringLiteral("expires_in"));
    // An absolute expiry wins over a relative one when the answer carries both.
    if (expiresAt.isDouble()) {
        session.expiresAt = QDateTime::fromSecsSinceEpoch(static_cast<qint64>(expiresAt.toDouble()), Qt::UTC);
    } else if (expiresIn.isDouble()) {
        // With `now` at 12:00:00 UTC and an `expires_in` of 3600, the session expires at 13:00:00
        // UTC.
        session.expiresAt = now.toUTC().addSecs(static_cast<qint64>(expiresIn.toDouble()));
    } else {
        // Without either the token's life is unknown: treat it as due for refresh at once.
        session.expiresAt = now.toUTC();
    }
    const QJsonValue user = json.value(QStringLiteral("user"));
    if (!user.isObject()) throw FormatException(QStringLiteral("The sign-in answer has no user"));
    session.user = CloudUser::fromJson(user.toObject());
    return session;
}
