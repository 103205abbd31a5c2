#pragma once

#include <qcoro/qcorotask.h>
#include <QDateTime>
#include <QJsonObject>
#include <QObject>
#include <QTimer>
#include <QUrl>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

#include "services/cloud/cloud_config.h"
#include "services/cloud/cloud_session.h"
#include "services/http_exchange.h"

class QNetworkAccessManager;
class SessionStore;

// The time constants of the sign-in client; tests pass small values.
struct CloudAuthTiming {
    // A session is refreshed this long before its access token expires.
    std::chrono::seconds refreshMargin{90};
    // After a refresh that found no connection, the next attempt waits this long.
    std::chrono::milliseconds retryDelay{30'000};
    std::chrono::milliseconds requestTimeout{30'000};
};

// The cloud project's sign-in service (GoTrue at <project>/auth/v1) and the current session.
//
// Sign-in state is a stream of (event, session) pairs: `listen` hands a new listener the latest
// pair at once and every later one. `initialize` restores the stored session (InitialSession);
// every sign-in, by password, sign-up or code exchange, ends with SignedIn; a refresh with
// TokenRefreshed; sign-out and a refresh the service refuses with SignedOut. Failures carry the
// service's wording (AuthException); requests that found no connection raise
// AuthRetryableFetchException.
class CloudAuth : public QObject {
    Q_OBJECT

public:
    using Clock = std::function<QDateTime()>;
    static constexpr auto apiVersion = "2024-01-01";

    CloudAuth(CloudConfig config, SessionStore& store, CloudAuthTiming timing = {},
              Clock clock = &QDateTime::currentDateTimeUtc, QObject* parent = nullptr);
    ~CloudAuth() override;

    const CloudConfig& config() const { return m_config; }
    const std::optional<CloudSession>& currentSession() const { return m_session; }
    std::optional<CloudUser> currentUser() const;
    const std::optional<AuthState>& latestState() const { return m_latest; }

    // Connects `slot(const AuthState&)` to the stream and, when a state exists, calls it at once
    // with the latest one. Disconnect the returned connection (or destroy `context`) to stop.
    template <typename Slot>
    QMetaObject::Connection listen(QObject* context, Slot slot) {
        QMetaObject::Connection connection = connect(this, &CloudAuth::stateChanged, context, slot);
        if (m_latest) slot(*m_latest);
        return connection;
    }

    // Restores the stored session and publishes the first state; refreshes a restored session
    // that is due.
    QCoro::Task<void> initialize();

    // Creates an account. Yields the session when the project confirms accounts at once, none when
    // a confirmation e-mail (pointing at `redirectTo`) was sent instead.
    QCoro::Task<std::optional<CloudSession>> signUp(QString email, QString password, QString redirectTo);
    QCoro::Task<CloudSession> signInWithPassword(QString email, QString password);
    // A fresh PKCE verifier is stored until the exchange; yields the /authorize address to open.
    QCoro::Task<QUrl> authorizationUrl(QString provider, QString redirectTo);
    // Exchanges the `code` of a returned link (quillory://login-callback?code=…) for a session.
    QCoro::Task<CloudSession> exchangeCodeFromLink(QUrl link);
    // Ends the session here at any rate; the service is asked to revoke it when it can be reached.
    QCoro::Task<void> signOut();

    // An access token fit for a request, refreshed first when it is due; empty when signed out.
    QCoro::Task<QString> accessToken();
    // After the service refused `rejectedToken` as expired: refreshes once (unless that already
    // happened) and yields the new token.
    QCoro::Task<QString> refreshAfterRejection(QString rejectedToken);
    // Refreshes now; one refresh at a time, concurrent callers share it.
    QCoro::Task<void> refreshSession();

Q_SIGNALS:
    void stateChanged(const AuthState& state);
    // Internal: a refresh in progress has ended.
    void refreshSettled();

private:
    struct Call {
        QByteArray method;
        QString path;
        QList<std::pair<QString, QString>> query;
        std::optional<QJsonObject> body;
        QString bearer;
    };
    QCoro::Task<HttpExchange::Answer> send(Call call);
    QCoro::Task<QJsonObject> sendForObject(Call call);
    QCoro::Task<void> performRefresh();
    QCoro::Task<void> adopt(CloudSession session, AuthEvent event);
    QCoro::Task<void> endSession();
    void publish(AuthEvent event);
    void scheduleRefresh(std::chrono::milliseconds delay);
    void scheduleRefreshBeforeExpiry();
    QCoro::Task<void> backgroundRefresh();
    bool isDue(const CloudSession& session) const;
    void requireProject() const;

    CloudConfig m_config;
    SessionStore& m_store;
    CloudAuthTiming m_timing;
    Clock m_clock;
    std::unique_ptr<QNetworkAccessManager> m_network;
    std::optional<CloudSession> m_session;
    std::optional<AuthState> m_latest;
    QTimer m_refreshTimer;
    bool m_refreshing = false;
    std::exception_ptr m_refreshError;
};
