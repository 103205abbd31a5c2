/*
 * Splits a session over two places: the token pair goes as one JSON text to the credential store,
 * the remaining facts to QSettings. save writes the secret first and the facts only after that
 * succeeded; load needs both halves and rebuilds the session from them. A pending verifier has an
 * entry of its own, so it comes and goes without touching the session. The credential jobs all
 * pass through `run`, which suspends the caller until the job has finished.
 */
#include "services/cloud/session_store.h"

#include <qcoro/qcorosignal.h>
#include <qt6keychain/keychain.h>
#include <QJsonDocument>
#include <QSettings>

#include "services/app_log.h"

namespace {

// One entry holds both tokens, so a save cannot leave an access token beside the refresh token of
// another pair.
const QString tokensKey = QStringLiteral("cloud_session_tokens");
const QString verifierKey = QStringLiteral("cloud_code_verifier");
// The settings share the `cloud/` prefix because clearFacts removes that whole group; a key
// outside it would survive clear().
const QString userSetting = QStringLiteral("cloud/user");
const QString expiresSetting = QStringLiteral("cloud/expires_at");
const QString typeSetting = QStringLiteral("cloud/token_type");

template <typename JobType>
QCoro::Task<void> run(JobType& job) {
    // The job is a local of the calling coroutine, so QtKeychain must not delete it when it
    // finishes.
    job.setAutoDelete(false);
    job.setInsecureFallback(false);  // never a clear-text copy of a token
    job.start();
    co_await qCoro(&job, &QKeychain::Job::finished);
}

}  // namespace

SessionStore::SessionStore(QString service, QString settingsFile)
    : m_service(std::move(service)),
      m_settings(settingsFile.isEmpty() ? std::make_unique<QSettings>()
                                        : std::make_unique<QSettings>(settingsFile, QSettings::IniFormat)) {}

// QSettings is only forward-declared in the header, and unique_ptr needs the complete type here.
SessionStore::~SessionStore() = default;

QCoro::Task<std::optional<QString>> SessionStore::readSecret(QString key) {
    QKeychain::ReadPasswordJob job(m_service);
    job.setKey(key);
    co_await run(job);
    if (job.error() == QKeychain::NoError) co_return job.textData();
    // A missing entry is the normal state before the first sign-in, so only other errors are
    // logged. Callers get none in both cases.
    if (job.error() != QKeychain::EntryNotFound)
        appLog(QStringLiteral("[Cloud] credential store read failed: %1").arg(job.errorString()));
    co_return std::nullopt;
}

QCoro::Task<bool> SessionStore::writeSecret(QString key, QString value) {
    QKeychain::WritePasswordJob job(m_service);
    job.setKey(key);
    job.setTextData(value);
    co_await run(job);
    if (job.error() == QKeychain::NoError) co_return true;
    appLog(QStringLiteral("[Cloud] credential store write failed: %1").arg(job.errorString()));
    co_return false;
}

QCoro::Task<void> SessionStore::deleteSecret(QString key) {
    QKeychain::DeletePasswordJob job(m_service);
    job.setKey(key);
    co_await run(job);
}

QCoro::Task<std::optional<CloudSession>> SessionStore::load() {
    // All settings are read before the first suspension, so nothing after the await touches a
    // member.
    const QJsonObject user = QJsonDocument::fromJson(m_settings->value(userSetting).toByteArray()).object();
    const QDateTime expiresAt =
        QDateTime::fromSecsSinceEpoch(m_settings->value(expiresSetting, 0).toLongLong(), Qt::UTC);
    const QString type = m_settings->value(typeSetting, QStringLiteral("bearer")).toString();
    // Without a stored user the credential store is not asked at all.
    if (user.isEmpty()) co_return std::nullopt;
    const std::optional<QString> secret = co_await readSecret(tokensKey);
    if (!secret) co_return std::nullopt;
    const QJsonObject tokens = QJsonDocument::fromJson(secret->toUtf8()).object();
    // Puts the two halves back into a single token answer, the form CloudSession::fromJson is
    // given.
    QJsonObject answer{{QStringLiteral("access_token"), tokens.value(QStringLiteral("access_token"))},
                       {QStringLiteral("refresh_token"), tokens.value(QStringLiteral("refresh_token"))},
                       {QStringLiteral("token_type"), type},
                       {QStringLiteral("expires_at"), expiresAt.toSecsSinceEpoch()},
                       {QStringLiteral("user"), user}};
    try {
        co_return CloudSession::fromJson(answer, expiresAt);
    } catch (const std::exception&) {
        co_return std::nullopt;
    }
}

QCoro::Task<bool> SessionStore::save(CloudSession session) {
    const QJsonObject tokens{{QStringLiteral("access_token"), session.accessToken},
                             {QStringLiteral("refresh_token"), session.refreshToken}};
    // This copy lives in the coroutine's frame, so it can still be asked after the store is gone.
    // The check must come straight after the await, before m_settings or clearFacts is used.
    const std::weak_ptr<int> alive = m_lifetime;
    const bool stored =
        co_await writeSecret(tokensKey, QString::fromUtf8(QJsonDocument(tokens).toJson(QJsonDocument::Compact)));
    if (alive.expired()) co_return false;
    if (!stored) {
        // Facts without tokens would only describe a session that cannot be restored.
        clearFacts();
        co_return false;
    }
    m_settings->setValue(userSetting, QJsonDocument(session.user.toJson()).toJson(QJsonDocument::Compact));
    m_settings->setValue(expiresSetting, session.expiresAt.toSecsSinceEpoch());
    m_settings->setValue(typeSetting, session.tokenType);
    // Writes the facts out now instead of leaving it to QSettings' own later moment.
    m_settings->sync();
    co_return true;
}

QCoro::Task<void> SessionStore::clear() {
    // The facts go first and without suspending: from here on load finds no user and yields none,
    // even while the tokens are still being deleted.
    clearFacts();
    co_await deleteSecret(tokensKey);
}

void SessionStore::clearFacts() {
    m_settings->remove(QStringLiteral("cloud"));
    m_settings->sync();
}

QCoro::Task<std::optional<QString>> SessionStore::loadVerifier() {
    co_return co_await readSecret(verifierKey);
}

QCoro::Task<bool> SessionStore::saveVerifier(QString verifier) {
    co_return co_await writeSecret(verifierKey, verifier);
}

QCoro::Task<void> SessionStore::clearVerifier() {
    co_await deleteSecret(verifierKey);
}
