/*
 * Holds the current cloud session and keeps it fresh. Every request goes through send(), which
 * sorts failures into retryable ones and refusals; that split decides whether a failed refresh
 * keeps the session or ends it. A new session enters through adopt(), which sets the timer, tells
 * listeners and saves it, and leaves through endSession(). Coroutines here can interleave at each
 * co_await, so code that resumes checks that the object still exists or that the session is still
 * the one it started with.
 */
#include "services/cloud/cloud_auth.h"

#include <qcoro/qcorosignal.h>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QUrlQuery>
#include <limits>

#include "services/app_log.h"
#include "services/cloud/cloud_errors.h"
#include "services/cloud/cloud_http.h"
#include "services/cloud/pkce.h"
#include "services/cloud/session_store.h"
#include "services/detach.h"

namespace {

// These statuses come from a gateway in front of the service and say nothing about the session, so
// they must not count as a refusal.
bool isGatewayTrouble(int status) {
    return status == 502 || status == 503 || status == 504;
}

// The value of `key` in the link's query, else in its fragment. Both are form-encoded by the
// service, so "+" stands for a blank.
QString linkValue(const QUrl& link, const QString& key) {
    // QUrlQuery leaves "+" alone, so it is turned into %20 while the text is still encoded. A real
    // plus arrives as %2B and survives: "a+b%2Bc" becomes "a b+c".
    for (QString part : {link.query(QUrl::FullyEncoded), link.fragment(QUrl::FullyEncoded)}) {
        const QString value =
            QUrlQuery(part.replace(u'+', QStringLiteral("%20"))).queryItemValue(key, QUrl::FullyDecoded);
        if (!value.isEmpty()) return value;
    }
    return {};
}

QString bodyText(const HttpExchange::Answer& answer) {
    return answer.body.left(200).simplified();
}

}  // namespace

CloudAuth::CloudAuth(CloudConfig config, SessionStore& store, CloudAuthTiming timing, Clock clock, QObject* parent)
    : QObject(parent),
      m_config(std::move(config)),
      m_store(store),
      m_timing(timing),
      m_clock(std::move(clock)),
      m_network(std::make_unique<QNetworkAccessManager>()) {
    // One shot only: each refresh that succeeds or finds no connection sets the timer anew.
    m_refreshTimer.setSingleShot(true);
    m_refreshTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_refreshTimer, &QTimer::timeout, this,
            [this] { detach(backgroundRefresh(), QStringLiteral("CloudAuth")); });
}

CloudAuth::~CloudAuth() = default;

std::optional<CloudUser> CloudAuth::currentUser() const {
    if (!m_session) return std::nullopt;
    return m_session->user;
}

void CloudAuth::requireProject() const {
    if (m_config.isLocalMode()) throw AuthException(QStringLiteral("Cloud sign-in is not configured for this build."));
}

// Returns answers with a status below 400. No connection or gateway trouble becomes
// AuthRetryableFetchException, any other error status AuthException.
QCoro::Task<HttpExchange::Answer> CloudAuth::send(Call call) {
    requireProject();
    HttpExchange::Request request =
        CloudHttp::request(call.method, HttpExchange::address(m_config.projectUrl, "/auth/v1" + call.path, call.query),
                           m_timing.requestTimeout);
    // Calls made for a signed-in user bring their own access token; the others identify themselves
    // with the publishable key.
    const QByteArray bearer = (call.bearer.isEmpty() ? m_config.publishableKey : call.bearer).toUtf8();
    request.headers = {{"apikey", m_config.publishableKey.toUtf8()},
                       {"Authorization", "Bearer " + bearer},
                       {"X-Supabase-Api-Version", apiVersion},
                       {"Accept", "application/json"}};
    if (call.body) request.jsonBody = QJsonDocument(*call.body).toJson(QJsonDocument::Compact);
    HttpExchange::Answer answer;
    try {
        answer = co_await HttpExchange::send(*m_network, std::move(request));
    } catch (const AppException& error) {
        throw AuthRetryableFetchException(error.message());
    }
    // Must come before the general check for 400 and above: as an AuthException, a passing 503
    // would make performRefresh() end the session.
    if (isGatewayTrouble(answer.status))
        throw AuthRetryableFetchException(
            QStringLiteral("The sign-in service is unavailable (HTTP %1)").arg(answer.status), answer.status);
    if (answer.status >= 400) {
        QJsonObject body;
        try {
            // A body that is not JSON leaves the object empty, so no message is found and the
            // status and start of the raw text are reported instead.
            body = HttpExchange::parseJson(answer.body).toObject();
        } catch (const FormatException&) {
        }
        const QString message = CloudErrors::authMessage(body);
        if (message.isEmpty())
            throw AuthException(QStringLiteral("Unexpected answer from the sign-in service (HTTP %1): %2")
                                    .arg(answer.status)
                                    .arg(bodyText(answer)),
                                answer.status);
        throw AuthException(message, answer.status, CloudErrors::authCode(body));
    }
    co_return answer;
}

QCoro::Task<QJsonObject> CloudAuth::sendForObject(Call call) {
    const HttpExchange::Answer answer = co_await send(std::move(call));
    // Stays null when parsing fails, so broken JSON and JSON of another kind, such as an array,
    // are refused by the same check below.
    QJsonValue value;
    try {
        value = HttpExchange::parseJson(answer.body);
    } catch (const FormatException&) {
    }
    if (!value.isObject())
        throw AuthException(QStringLiteral("Unexpected answer from the sign-in service (HTTP %1): %2")
                                .arg(answer.status)
                                .arg(bodyText(answer)),
                            answer.status);
    co_return value.toObject();
}

QCoro::Task<void> CloudAuth::initialize() {
    if (!m_config.isLocalMode()) {
        std::optional<CloudSession> stored = co_await m_store.load();
        m_session = std::move(stored);
    }
    // Published before any refresh, so listeners get the restored session without waiting for the
    // network. In local mode, or with nothing stored, the state carries no session.
    publish(AuthEvent::InitialSession);
    if (!m_session) co_return;
    if (!isDue(*m_session)) {
        scheduleRefreshBeforeExpiry();
        co_return;
    }
    try {
        co_await refreshSession();
    } catch (const std::exception&) {
        // Offline: the restored session stays and the retry is scheduled; refused: signed out.
    }
}

QCoro::Task<std::optional<CloudSession>> CloudAuth::signUp(QString email, QString password, QString redirectTo) {
    requireProject();
    const QString verifier = Pkce::generateVerifier();
    // Stored before the request goes out, because the link in a confirmation e-mail is exchanged
    // later by exchangeCodeFromLink(), which loads it from the store.
    co_await m_store.saveVerifier(verifier);
    const QJsonObject body{{QStringLiteral("email"), email},
                           {QStringLiteral("password"), password},
                           {QStringLiteral("data"), QJsonObject()},
                           {QStringLiteral("code_challenge"), Pkce::challengeOf(verifier)},
                           {QStringLiteral("code_challenge_method"), QStringLiteral("s256")}};
    QList<std::pair<QString, QString>> query;
    if (!redirectTo.isEmpty()) query.append({QStringLiteral("redirect_to"), redirectTo});
    Call call{"POST", QStringLiteral("/signup"), query, body, {}};
    const QJsonObject answer = co_await sendForObject(std::move(call));
    if (!answer.contains(QStringLiteral("access_token"))) co_return std::nullopt;  // confirmation e-mail sent
    CloudSession session = CloudSession::fromJson(answer, m_clock());
    // With the session already here, no link is left to exchange and the verifier has no further
    // use.
    co_await m_store.clearVerifier();
    co_await adopt(session, AuthEvent::SignedIn);
    co_return session;
}

QCoro::Task<CloudSession> CloudAuth::signInWithPassword(QString email, QString password) {
    const QJsonObject body{{QStringLiteral("email"), email}, {QStringLiteral("password"), password}};
    Call call{"POST", QStringLiteral("/token"), {{QStringLiteral("grant_type"), QStringLiteral("password")}}, body, {}};
    const QJsonObject answer = co_await sendForObject(std::move(call));
    CloudSession session = CloudSession::fromJson(answer, m_clock());
    co_await adopt(session, AuthEvent::SignedIn);
    co_return session;
}

QCoro::Task<QUrl> CloudAuth::authorizationUrl(QString provider, QString redirectTo) {
    requireProject();
    const QString verifier = Pkce::generateVerifier();
    // The exchange after the browser's return needs this verifier, so without a stored copy the
    // sign-in could not be completed and no address is given out.
    const bool kept = co_await m_store.saveVerifier(verifier);
    if (!kept)
        throw AuthException(QStringLiteral("The sign-in could not be prepared: the credential store is unavailable."));
    co_return HttpExchange::address(m_config.projectUrl, QStringLiteral("/auth/v1/authorize"),
                                    {{QStringLiteral("provider"), provider},
                                     {QStringLiteral("redirect_to"), redirectTo},
                                     {QStringLiteral("flow_type"), QStringLiteral("pkce")},
                                     {QStringLiteral("code_challenge"), Pkce::challengeOf(verifier)},
                                     {QStringLiteral("code_challenge_method"), QStringLiteral("s256")}});
}

QCoro::Task<CloudSession> CloudAuth::exchangeCodeFromLink(QUrl link) {
    const QString description = linkValue(link, QStringLiteral("error_description"));
    const QString errorCode = linkValue(link, QStringLiteral("error_code"));
    const QString error = linkValue(link, QStringLiteral("error"));
    // A link that reports an error is refused before its code is looked at. The description is
    // preferred as the message, then the error code, then the bare error; status 0 means no HTTP
    // answer was involved.
    if (!description.isEmpty() || !errorCode.isEmpty() || !error.isEmpty())
        throw AuthException(!description.isEmpty() ? description
                            : !errorCode.isEmpty() ? errorCode
                                                   : error,
                            0, errorCode);
    const QString code = QUrlQuery(link).queryItemValue(QStringLiteral("code"), QUrl::FullyDecoded);
    if (code.isEmpty()) throw AuthException(QStringLiteral("No authorisation code in the sign-in link."));
    const std::optional<QString> verifier = co_await m_store.loadVerifier();
    if (!verifier)
        throw AuthException(QStringLiteral("PKCE code verifier not found in storage. Start the sign-in again."));
    const QJsonObject body{{QStringLiteral("auth_code"), code}, {QStringLiteral("code_verifier"), *verifier}};
    QJsonObject answer;
    std::exception_ptr refusal;
    // Only a refusal is caught. AuthRetryableFetchException is not an AuthException, so it leaves
    // the function here and skips clearVerifier(). The refusal is kept in a pointer because
    // co_await is not allowed inside a catch block.
    try {
        Call call{"POST", QStringLiteral("/token"), {{QStringLiteral("grant_type"), QStringLiteral("pkce")}}, body, {}};
        answer = co_await sendForObject(std::move(call));
    } catch (const AuthException&) {
        refusal = std::current_exception();
    }
    // The service has seen the verifier: it is spent whether it answered yes or no. (A missing
    // answer keeps it, so the same link can be tried again.)
    co_await m_store.clearVerifier();
    if (refusal) std::rethrow_exception(refusal);
    CloudSession session = CloudSession::fromJson(answer, m_clock());
    co_await adopt(session, AuthEvent::SignedIn);
    co_return session;
}

QCoro::Task<void> CloudAuth::signOut() {
    if (!m_session) co_return;
    // Copied now, since the session may change while the request is under way.
    const QString token = m_session->accessToken;
    // Keeps the timer from starting a background refresh while the service is revoking the
    // session.
    m_refreshTimer.stop();
    try {
        Call call{"POST", QStringLiteral("/logout"), {{QStringLiteral("scope"), QStringLiteral("global")}}, {}, token};
        co_await send(std::move(call));
    } catch (const std::exception& error) {
        // Revocation is the service's part; here the session ends regardless.
        appLog(QStringLiteral("[Cloud] sign-out not confirmed by the service: %1").arg(displayTextOf(error)));
    }
    co_await endSession();
}

QCoro::Task<QString> CloudAuth::accessToken() {
    if (!m_session) co_return QString();
    if (isDue(*m_session)) {
        // The copy tells afterwards whether the session is still the one the failed refresh was
        // for. With the default margin of 90 seconds, a token with 60 seconds left is still
        // returned when offline; one that has expired rethrows the error. A refusal is not caught
        // and reaches the caller.
        const CloudSession before = *m_session;
        try {
            co_await refreshSession();
        } catch (const AuthRetryableFetchException&) {
            // Offline: a token that has not expired yet still serves.
            if (!m_session || m_session->accessToken != before.accessToken || before.expiresAt <= m_clock()) throw;
        }
    }
    co_return m_session ? m_session->accessToken : QString();
}

QCoro::Task<QString> CloudAuth::refreshAfterRejection(QString rejectedToken) {
    // A different current token means that another caller has already refreshed or a new sign-in
    // took place, so the current token is returned without a further refresh.
    if (m_session && m_session->accessToken == rejectedToken) co_await refreshSession();
    co_return m_session ? m_session->accessToken : QString();
}

QCoro::Task<void> CloudAuth::refreshSession() {
    if (m_refreshing) {
        // Later callers wait for the running refresh and share its result, including its error.
        // Sending the same refresh token twice could make the service refuse the second request.
        // The pointer is tested before the member is read.
        QPointer<CloudAuth> self(this);
        co_await qCoro(this, &CloudAuth::refreshSettled);
        if (self && m_refreshError) std::rethrow_exception(m_refreshError);
        co_return;
    }
    m_refreshing = true;
    // The refresh runs on after network and credential-store waits; an object destroyed meanwhile
    // (sign-out at shut-down) must not be touched when it resumes.
    QPointer<CloudAuth> self(this);
    std::exception_ptr error;
    try {
        co_await performRefresh();
    } catch (...) {
        error = std::current_exception();
    }
    if (!self) co_return;
    // The flag and the error are set before the signal, because waiting callers may resume while
    // it is emitted. A success stores a null error, which wipes an earlier failure. The local copy
    // is rethrown, so nothing the waiters do can change it.
    m_refreshing = false;
    m_refreshError = error;
    emit refreshSettled();
    if (error) std::rethrow_exception(error);
}

QCoro::Task<void> CloudAuth::performRefresh() {
    if (!m_session) throw AuthException(QStringLiteral("Auth session missing!"));
    // Marks which session this request belongs to; each later step compares it with the current
    // refresh token before touching the session.
    const QString used = m_session->refreshToken;
    QPointer<CloudAuth> self(this);
    QJsonObject answer;
    std::exception_ptr refusal;
    try {
        Call call{"POST",
                  QStringLiteral("/token"),
                  {{QStringLiteral("grant_type"), QStringLiteral("refresh_token")}},
                  QJsonObject{{QStringLiteral("refresh_token"), used}},
                  {}};
        answer = co_await sendForObject(std::move(call));
    } catch (const AuthRetryableFetchException&) {
        // Retries only for the session that failed. A newer one has already set the timer for its
        // own expiry, and after a sign-out there is nothing to refresh.
        if (self && m_session && m_session->refreshToken == used) scheduleRefresh(m_timing.retryDelay);
        throw;
    } catch (const AuthException& error) {
        // The service no longer honours this session (spent or revoked token): it has ended.
        appLog(QStringLiteral("[Cloud] session ended: %1").arg(error.message()));
        refusal = std::current_exception();
    }
    if (!self) co_return;
    if (refusal) {
        // A refusal of an old token must not end a session that replaced it meanwhile. The caller
        // gets the exception in both cases.
        if (m_session && m_session->refreshToken == used) co_await endSession();
        std::rethrow_exception(refusal);
    }
    // A sign-in or sign-out while the request was under way wins over its answer.
    if (!m_session || m_session->refreshToken != used) co_return;
    co_await adopt(CloudSession::fromJson(answer, m_clock()), AuthEvent::TokenRefreshed);
}

// Memory, timer and listeners come first and the store last, so the session is usable without
// waiting for the credential store.
QCoro::Task<void> CloudAuth::adopt(CloudSession session, AuthEvent event) {
    m_session = session;
    scheduleRefreshBeforeExpiry();
    publish(event);
    co_await m_store.save(session);
}

QCoro::Task<void> CloudAuth::endSession() {
    m_refreshTimer.stop();
    const bool hadSession = m_session.has_value();
    m_session.reset();
    // SignedOut is sent only if there was a session, so ending twice does not tell listeners
    // twice. The store is cleared either way.
    if (hadSession) publish(AuthEvent::SignedOut);
    co_await m_store.clear();
}

void CloudAuth::publish(AuthEvent event) {
    // Set before the signal, so a listener added from within a slot already receives the new
    // state.
    m_latest = AuthState{event, m_session};
    emit stateChanged(*m_latest);
}

// With a margin of 90 seconds, a token that expires at 12:00:00 is due from 11:58:30 on.
bool CloudAuth::isDue(const CloudSession& session) const {
    return session.expiresAt.addSecs(-m_timing.refreshMargin.count()) <= m_clock();
}

void CloudAuth::scheduleRefresh(std::chrono::milliseconds delay) {
    // A moment already past gives a negative delay, which becomes 0 and fires at once. The upper
    // bound is the largest interval an int of milliseconds holds, about 24.8 days; starting a
    // running timer replaces its old deadline.
    const qint64 capped = std::clamp<qint64>(delay.count(), 0, std::numeric_limits<int>::max());
    m_refreshTimer.start(static_cast<int>(capped));
}

void CloudAuth::scheduleRefreshBeforeExpiry() {
    if (!m_session) return;
    // Aims at the same moment as isDue(): an hour's token with a 90-second margin waits 3,510,000
    // ms.
    const qint64 untilDue = m_clock().msecsTo(m_session->expiresAt.addSecs(-m_timing.refreshMargin.count()));
    scheduleRefresh(std::chrono::milliseconds(untilDue));
}

// Runs detached from the timer with no caller to receive a failure, so exceptions end here.
QCoro::Task<void> CloudAuth::backgroundRefresh() {
    try {
        co_await refreshSession();
    } catch (const std::exception&) {
        // Offline: retried on the timer; refused: the session has ended and listeners were told.
    }
}
