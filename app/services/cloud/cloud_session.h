#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QMetaType>
#include <QString>
#include <optional>

// The signed-in user as the sign-in service describes it.
struct CloudUser {
    QString id;
    std::optional<QString> email;  // none when the account has no e-mail
    QJsonObject appMetadata;       // `provider` names the sign-in provider ("email", "google", "apple")
    QJsonObject userMetadata;      // `full_name`, `avatar_url`, `picture` as the provider filled them in

    QString provider() const { return textOf(appMetadata, "provider"); }
    QString fullName() const { return textOf(userMetadata, "full_name"); }
    QString avatarUrl() const { return textOf(userMetadata, "avatar_url"); }
    QString picture() const { return textOf(userMetadata, "picture"); }

    // Throws FormatException when `id` is missing.
    static CloudUser fromJson(const QJsonObject& json);
    QJsonObject toJson() const;

private:
    // The text under `key`, empty when absent or not text.
    static QString textOf(const QJsonObject& object, const char* key) {
        const QJsonValue value = object.value(QLatin1String(key));
        return value.isString() ? value.toString() : QString();
    }
};

struct CloudSession {
    QString accessToken;
    QString refreshToken;
    QString tokenType = QStringLiteral("bearer");
    QDateTime expiresAt;  // UTC
    CloudUser user;

    // A session answer of the service; `now` completes a missing `expires_at` from `expires_in`.
    // Throws FormatException when the tokens or the user are missing.
    static CloudSession fromJson(const QJsonObject& json, const QDateTime& now);
};

enum class AuthEvent { InitialSession, SignedIn, SignedOut, TokenRefreshed };

// One element of the sign-in state stream.
struct AuthState {
    AuthEvent event = AuthEvent::InitialSession;
    std::optional<CloudSession> session;
};

Q_DECLARE_METATYPE(AuthState)
