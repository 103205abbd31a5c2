#pragma once

#include <qcoro/qcorotask.h>
#include <QString>
#include <memory>
#include <optional>

#include "services/cloud/cloud_session.h"

class QSettings;

// Keeps the cloud session across starts. The tokens and a pending PKCE verifier are secrets and
// go to the platform credential store (Keychain / Secret Service through QtKeychain); the
// non-secret facts (expiry, token type, the user's id, e-mail and metadata) go to the preferences
// store. Without a credential store nothing is kept: the user signs in again at the next start,
// and no token is ever written anywhere else.
class SessionStore {
public:
    static constexpr auto defaultService = "com.merrowfield.quillory";

    // `settingsFile` empty: the app's preferences store (QSettings with the application's names).
    explicit SessionStore(QString service = QString::fromLatin1(defaultService), QString settingsFile = {});
    ~SessionStore();
    SessionStore(const SessionStore&) = delete;
    SessionStore& operator=(const SessionStore&) = delete;

    // The stored session, or none when any part is missing or unreadable.
    QCoro::Task<std::optional<CloudSession>> load();
    // False when the credential store refused (the session then lives only in memory).
    QCoro::Task<bool> save(CloudSession session);
    QCoro::Task<void> clear();

    QCoro::Task<std::optional<QString>> loadVerifier();
    QCoro::Task<bool> saveVerifier(QString verifier);
    QCoro::Task<void> clearVerifier();

private:
    QCoro::Task<std::optional<QString>> readSecret(QString key);
    QCoro::Task<bool> writeSecret(QString key, QString value);
    QCoro::Task<void> deleteSecret(QString key);
    void clearFacts();

    QString m_service;
    std::unique_ptr<QSettings> m_settings;
    // Saves run on after a credential-store job; a store destroyed meanwhile must not be touched.
    std::shared_ptr<int> m_lifetime = std::make_shared<int>(0);
};
