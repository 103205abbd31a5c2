/*
 * Holds what the screens show and keeps it in step with the backend, the cloud and the scout,
 * emitting changed() as it alters. Construction starts the server, the first load and the update
 * check as detached coroutines; timers, server changes, sign-ins and window activation then cause
 * further reads. A coroutine that touches members after a suspension takes a lifetime witness
 * beforehand and stops once the state is gone. A finished scan is noticed by polling or by the
 * heartbeat, and m_lastSeenRunId keeps it from being announced twice. Changes to flags and
 * corrections reach the backend first and the cloud afterwards, as counted writes that signOut()
 * waits for.
 */
#include "services/app_state.h"

#include <qcoro/qcorosignal.h>
#include <qcoro/qcorotimer.h>
#include <QCoreApplication>
#include <QJsonValue>
#include <QPointer>
#include <algorithm>

#include "platform/notifier.h"
#include "services/api_client.h"
#include "services/app_log.h"
#include "services/cloud/cloud_auth.h"
#include "services/cloud/local_tables.h"
#include "services/detach.h"
#include "services/lifetime_guard.h"
#include "services/scout/scout_service.h"
#include "services/sync_service.h"

namespace {

// The most runs loadHistory() asks for. New-run detection asks for a single one.
constexpr int historyLimit = 90;

// Gives "1 listing" but "0 listings" and "2 listings". The plural is just an added "s", so the
// noun must be one that forms it that way.
QString countText(qsizetype n, const char* noun) {
    QString text = QString::number(n) + QLatin1Char(' ') + QLatin1String(noun);
    if (n != 1) text += QLatin1Char('s');
    return text;
}

// The reverse of themeFromConfig(). System leaves the switch and shares the last return, which
// also gives a value outside the enum a valid text.
QString themeText(ThemeMode mode) {
    switch (mode) {
        case ThemeMode::Light:
            return QStringLiteral("light");
        case ThemeMode::Dark:
            return QStringLiteral("dark");
        case ThemeMode::System:
            break;
    }
    return QStringLiteral("system");
}

// A missing key, a value that is not a string and an unknown word all come out as System.
ThemeMode themeFromConfig(const QJsonObject& config) {
    const QString text = config.value("theme_mode").toString();
    if (text == QLatin1String("dark")) return ThemeMode::Dark;
    if (text == QLatin1String("light")) return ThemeMode::Light;
    return ThemeMode::System;
}

// Cloud mode: the signed-in user; local mode: the one local profile, always present.
ScoutService::UserIdSource scoutUser(CloudAuth* auth, TableStore* tables) {
    // The returned function keeps the raw pointer and asks it on each call, so sign-ins and
    // sign-outs are noticed without rebuilding the scout service. The CloudAuth must therefore
    // outlive that service.
    if (auth) {
        return [auth]() -> std::optional<QString> {
            const std::optional<CloudUser> user = auth->currentUser();
            if (!user) return std::nullopt;
            return user->id;
        };
    }
    // The fixed id serves when the tables are of another kind than LocalTables; otherwise the
    // tables' own id wins.
    QString local = QString::fromLatin1(LocalTables::localUserId);
    if (auto* localTables = dynamic_cast<LocalTables*>(tables)) local = localTables->userId();
    return [local]() -> std::optional<QString> { return local; };
}

}  // namespace

// Returns none when there is nothing worth a notification. Two interviews, no listing and one
// rejection give the body "2 interviews · 1 rejection", and a single interview is enough to choose
// the interview title.
std::optional<ScanNotice> scanCompleteNotice(const std::optional<ScanResults>& results) {
    if (!results || results->isEmpty()) return std::nullopt;
    QStringList pieces;
    if (!results->interviews.isEmpty()) pieces.append(countText(results->interviews.size(), "interview"));
    if (!results->jobListings.isEmpty()) pieces.append(countText(results->jobListings.size(), "listing"));
    if (!results->rejections.isEmpty()) pieces.append(countText(results->rejections.size(), "rejection"));
    ScanNotice notice;
    notice.body = pieces.join(QStringLiteral(" · "));
    notice.title = results->interviews.isEmpty() ? QStringLiteral("📬 Quillory — Scan Complete")
                                                 : QStringLiteral("🎯 Quillory — Interview Request!");
    return notice;
}

// The order matters: the server manager exists before the client is told to ask it for the token
// folder, and the listeners are connected before the coroutines start that may signal them.
AppState::AppState(AppStateServices services, AppStateTiming timing, QObject* parent)
    : QObject(parent), m_services(std::move(services)), m_timing(timing) {
    m_serverManager = std::make_unique<ServerManager>(m_services.serverPlaces, m_services.serverTiming);
    if (m_services.api) {
        // Requests carry the token of the backend this state manages, wherever its data folder is.
        QPointer<ServerManager> manager(m_serverManager.get());
        // The client keeps this function, so it holds a QPointer, which turns null when the
        // manager is destroyed. From then on the folder the client had before applies again.
        m_services.api->setTokenFolderSource([manager, fallback = m_services.api->tokenFolder()] {
            return manager ? manager->tokenFolder() : fallback;
        });
    }
    const QString settingPath =
        m_services.candidateSettingPath.isEmpty() ? CandidateSetting::defaultPath() : m_services.candidateSettingPath;
    // scoutTables is dereferenced here and has to be set. A null auth is allowed and means the
    // local profile.
    m_scout =
        std::make_unique<ScoutService>(*m_services.scoutTables, scoutUser(m_services.auth, m_services.scoutTables),
                                       settingPath, m_timing.scoutScoringPause);
    m_scoutListener = connect(m_scout.get(), &ScoutService::changed, this, &AppState::changed);
    // Without settings from outside the state makes its own, so m_prices is set in both cases.
    if (!m_services.prices) m_ownPrices = PriceSettings::inMemory();
    m_prices = m_services.prices ? m_services.prices : m_ownPrices.get();
    connect(m_prices, &PriceSettings::changed, this, &AppState::changed);
    // A timer does not wait for the coroutine it started, so a slow answer lets two ticks overlap.
    // pollTick() is written with that in mind.
    connect(&m_pollTimer, &QTimer::timeout, this, [this] { detach(pollTick(), QStringLiteral("Scan poll")); });
    connect(&m_heartbeatTimer, &QTimer::timeout, this,
            [this] { detach(heartbeatTick(), QStringLiteral("Heartbeat")); });

    observeLifecycle();
    // Connected ahead of start(), or a change signalled while the server starts would go unheard.
    m_serverListener = connect(m_serverManager.get(), &ServerManager::changed, this, &AppState::handleServerChange);
    detach(m_serverManager->start(), QStringLiteral("ServerManager"));
    // Does not wait for the server started just above. If the backend is not up yet, this load
    // ends offline, and the first status that succeeds starts another.
    detach(initialLoad(), QStringLiteral("Initial load"));
    detach(checkForUpdate(), QStringLiteral("Update check"));
    if (m_services.auth) {
        m_signInListener = m_services.auth->listen(this, [this](const AuthState& state) {
            if (state.event == AuthEvent::SignedOut) {
                // What belonged to the user goes with the sign-out: the scout's data, the sync
                // error on screen and, below, a sync still waiting for the backend.
                m_scout->forgetUser();
                if (m_cloudSyncError) {
                    m_cloudSyncError.reset();
                    emit changed();
                }
            }
            if (state.event == AuthEvent::SignedOut) m_syncAwaitsBackend = false;
            // Other events, among them the sign-out handled above, must not start a sync.
            if (state.event != AuthEvent::SignedIn) return;
            startSignInSync();
            detach(reloadScoutJobs(), QStringLiteral("Scout"));
        });
    }
}

AppState::~AppState() {
    // Ended before dispose(), so that a coroutine resumed while things are torn down already finds
    // the witness expired.
    m_lifetime.end();
    dispose();
}

void AppState::observeLifecycle() {
    // The lifecycle signal belongs to the GUI application object; the core library only connects
    // to it when the host runs one.
    QCoreApplication* application = QCoreApplication::instance();
    if (!application) return;
    // Looked up by name because a plain QCoreApplication has no such signal, and connecting to it
    // would only produce a run-time warning.
    if (application->metaObject()->indexOfSignal("applicationStateChanged(Qt::ApplicationState)") < 0) return;
    // The string form of connect() is matched at run time: renaming the slot or changing its
    // parameter still compiles, but the connection is then no longer made.
    m_lifecycleListener = connect(application, SIGNAL(applicationStateChanged(Qt::ApplicationState)), this,
                                  SLOT(handleApplicationState(Qt::ApplicationState)));
}

void AppState::handleApplicationState(Qt::ApplicationState state) {
    // Only the step into Active counts. Inactive to Active triggers the two reads, Active reported
    // twice in a row does not.
    const bool resumed = state == Qt::ApplicationActive && m_applicationState != Qt::ApplicationActive;
    m_applicationState = state;
    if (!resumed) return;
    detach(refreshStatus(), QStringLiteral("Status"));
    detach(detectNewRun(), QStringLiteral("New run"));
}

// Job 3 of mail 42 becomes "42", a zero-width space and "::job::3". These keys live in the same
// map as the mails' own flags and are stored by the backend and the cloud, so another format would
// leave the flags already stored unfound.
QString AppState::jobFlagKey(const QString& uid, int index) {
    return uid + QChar(0x200B) + QStringLiteral("::job::") + QString::number(index);
}

// "needs_parse" counts as ready too; a missing or unknown status does not.
bool AppState::resumeReady() const {
    const QString status = m_resumeStatus.value("status").toString();
    return status == QLatin1String("ready") || status == QLatin1String("needs_parse");
}

// None means that no flag is set, which differs from a flag with empty text.
std::optional<QString> AppState::jobFlag(const QString& uid, int index) const {
    const auto found = m_flags.constFind(jobFlagKey(uid, index));
    if (found == m_flags.cend()) return std::nullopt;
    return *found;
}

// Looks at the indexes from 0 to count - 1. With the flags applied, none and not_interested for
// three jobs the result is 1; a count of zero gives 0.
int AppState::appliedJobCount(const QString& uid, int count) const {
    int applied = 0;
    for (int i = 0; i < count; ++i)
        if (jobFlag(uid, i) == QStringLiteral("applied")) ++applied;
    return applied;
}

bool AppState::hasAnyJobApplied(const QString& uid, int count) const {
    return appliedJobCount(uid, count) > 0;
}

bool AppState::hasAnyJobPassed(const QString& uid, int count) const {
    for (int i = 0; i < count; ++i)
        if (jobFlag(uid, i) == QStringLiteral("not_interested")) return true;
    return false;
}

void AppState::navigateTo(int index) {
    m_pageIndex = index;
    emit changed();
}

// One load runs at a time; asking while one runs has it go once more when it ended offline, so the
// backend that ServerManager was still starting is read as soon as it answers.
QCoro::Task<void> AppState::initialLoad() {
    if (m_loadRunning) {
        m_loadAgain = true;
        co_return;
    }
    m_loadRunning = true;
    const LifetimeGuard::Witness alive = m_lifetime.witness();
    do {
        // Cleared before each round. The status read inside loadEverything() asks for a load
        // itself when the backend answers for the first time, which sets this again;
        // m_loadedOnline in the loop's condition is what prevents a needless second round.
        m_loadAgain = false;
        co_await loadEverything();
        // Leaves without resetting m_loadRunning, since that member no longer exists.
        if (!alive) co_return;
    } while (m_loadAgain && !m_loadedOnline && !m_disposed);
    m_loadRunning = false;
}

QCoro::Task<void> AppState::loadEverything() {
    const LifetimeGuard::Witness alive = m_lifetime.witness();
    co_await refreshStatus();
    if (!alive) co_return;
    // Remembered from the moment of the status read. m_serverOnline can change during the reads
    // below, and a load that began offline must not count as having read the backend.
    const bool online = m_serverOnline;
    const QList<Loader> reads{&AppState::loadLatestResults, &AppState::loadHistory, &AppState::loadFlags,
                              &AppState::loadCorrections, &AppState::loadConfig};
    // False means the state was destroyed during a read, so nothing more may be touched. A read
    // that merely failed leaves its old value and does not stop the others.
    if (!co_await loadInTurn(reads)) co_return;
    m_themeMode = themeFromConfig(m_config);
    // A run the user has already opened stays on screen; only an empty display is filled.
    if (!m_displayedResults) m_displayedResults = m_latestResults;
    // The runs already stored are not news. max() keeps the mark from moving back when the history
    // read failed and an older list is still in place.
    if (!m_history.isEmpty()) m_lastSeenRunId = std::max(m_lastSeenRunId, m_history.first().id);
    if (!m_disposed) startHeartbeat();
    // In cloud mode the scored jobs need a session. In local mode there is no sign-in to wait for.
    if (!m_services.auth || m_services.auth->currentSession()) {
        co_await reloadScoutJobs();
        if (!alive) co_return;
    }
    if (online) m_loadedOnline = true;
    emit changed();
    // A sign-in or a sync request that came before the backend was readable is made good now,
    // provided the user is still signed in.
    if (m_loadedOnline && m_syncAwaitsBackend) {
        m_syncAwaitsBackend = false;
        if (signedIn()) startSignInSync();
    }
    // Signalled once in the life of the state, after the first load, even if that load found no
    // backend.
    if (m_initialLoadDone) co_return;
    m_initialLoadDone = true;
    emit initialLoadDone();
}

QCoro::Task<void> AppState::initialLoadFinished() {
    // The flag is tested first because the signal is not repeated: waiting for it after the first
    // load would not end.
    if (!m_initialLoadDone) co_await qCoro(this, &AppState::initialLoadDone);
}

QCoro::Task<void> AppState::checkForUpdate() {
    if (!m_services.updateChecker) co_return;
    const LifetimeGuard::Witness alive = m_lifetime.witness();
    const std::optional<UpdateInfo> info = co_await m_services.updateChecker->check();
    if (!alive || !info) co_return;
    m_updateInfo = info;
    emit changed();
}

QCoro::Task<void> AppState::reloadScoutJobs() {
    // A failed read leaves the previous list; the screen's next run reloads it anyway.
    try {
        co_await m_scout->loadScoredJobs();
    } catch (const std::exception& error) {
        appLog(QStringLiteral("Scout: could not load scored jobs: ") + displayTextOf(error));
    }
}

// When the backend has not been read yet, the sync is only noted for later, so the return of this
// call does not mean that rows were exchanged.
QCoro::Task<void> AppState::syncWithCloud() {
    if (!signedIn()) co_return;
    if (!m_loadedOnline) {
        m_syncAwaitsBackend = true;
        co_return;
    }
    co_await syncAfterSignIn();
}

bool AppState::signedIn() const {
    return m_services.auth && m_services.auth->currentUser().has_value();
}

// On a new data folder the user signs in while ServerManager still starts the backend: a push or
// an import then finds nobody listening. Until a load has read the backend, the sync waits for it.
void AppState::startSignInSync() {
    if (m_disposed) return;
    if (!m_loadedOnline) {
        m_syncAwaitsBackend = true;
        return;
    }
    detach(syncAfterSignIn(), QStringLiteral("Sync"));
}

QCoro::Task<void> AppState::countedCloudWrite(QCoro::Task<void> write) {
    const LifetimeGuard::Witness alive = m_lifetime.witness();
    // Raised before the first suspension here, so a sign-out that begins right after the call
    // already sees the write.
    ++m_cloudWrites;
    co_await std::move(write);
    if (alive) --m_cloudWrites;
}

// A write started before the sign-out carries this user's session; signing out under it would drop
// the last scan or flag on its way to the cloud, and the user's other computers would never see it.
QCoro::Task<void> AppState::signOut() {
    if (!m_services.auth) co_return;
    const LifetimeGuard::Witness alive = m_lifetime.witness();
    // Measured on the steady clock, which a change of the system time does not move.
    const auto deadline = std::chrono::steady_clock::now() + m_timing.signOutWait;
    // Looks again every 50 ms. When signOutWait has passed, the sign-out goes ahead even with
    // writes still open, so an unreachable cloud cannot hold the user.
    while (m_cloudWrites > 0 && std::chrono::steady_clock::now() < deadline) {
        co_await QCoro::sleepFor(std::chrono::milliseconds(50));
        if (!alive) co_return;
    }
    co_await m_services.auth->signOut();
}

// Pushes the local rows, then merges the cloud's and reads the backend again. Callers make sure
// the backend has been read once, as both directions go by what it holds.
QCoro::Task<void> AppState::syncAfterSignIn() {
    const LifetimeGuard::Witness alive = m_lifetime.witness();
    co_await m_services.sync->pushAll();
    if (!alive) co_return;
    std::optional<QString> failure;
    try {
        co_await m_services.sync->pullAndMerge();
    } catch (const std::exception& error) {
        failure = displayTextOf(error);
    }
    if (!alive) co_return;
    // Signed out meanwhile: the refusal that ended the pull is no news to anyone.
    if (!signedIn()) co_return;
    // Also clears the error of an earlier attempt when this one went well.
    m_cloudSyncError = failure;
    if (failure) {
        appLog(QStringLiteral("Sync: could not bring in the cloud's rows: ") + *failure);
    } else {
        // The pulled runs, flags and corrections are on screen now, not at the next scan. They are
        // not news: new-run detection must not announce a pulled run as a finished scan.
        const QList<Loader> reads{&AppState::loadLatestResults, &AppState::loadHistory, &AppState::loadFlags,
                                  &AppState::loadCorrections};
        if (!co_await loadInTurn(reads)) co_return;
        // While a scan is being followed the mark stays put. pollTick() compares the finished run
        // with it, and raising it here could make that run look already announced.
        if (!m_history.isEmpty() && !scanBeingFollowed())
            m_lastSeenRunId = std::max(m_lastSeenRunId, m_history.first().id);
    }
    emit changed();
    // Emitted after a failed pull as well; listeners learn that the sync has ended, not that it
    // succeeded.
    emit signInSyncDone();
}

// Shared by the simple loaders. The request has already been started by the caller; when it fails,
// the previous value stays and changed() is not emitted.
template <typename T>
QCoro::Task<void> AppState::load(QCoro::Task<T> request, std::function<void(T&&)> keep) {
    // `keep` writes into the state, which may be gone by the time the answer arrives.
    const LifetimeGuard::Witness alive = m_lifetime.witness();
    // The outer optional tells a failed request from an answer. For the latest results T is an
    // optional too: an empty inner one is a valid answer, no results, and does replace the old
    // value.
    std::optional<T> value;
    try {
        value = co_await std::move(request);
    } catch (const std::exception&) {
    }
    if (!alive || !value) co_return;
    keep(std::move(*value));
    emit changed();
}

// One after the other, not in parallel, so each loader's changes are complete before the next
// begins. On false the caller must return at once without touching a member.
QCoro::Task<bool> AppState::loadInTurn(QList<Loader> loaders) {
    const LifetimeGuard::Witness alive = m_lifetime.witness();
    for (const Loader loader : loaders) {
        co_await (this->*loader)();
        if (!alive) co_return false;
    }
    co_return true;
}

QCoro::Task<void> AppState::loadLatestResults() {
    return load<std::optional<ScanResults>>(m_services.api->getLatestResults(),
                                            [this](std::optional<ScanResults>&& results) {
                                                m_latestResults = std::move(results);
                                                // While the user looks at a chosen run, new results
                                                // are stored but not put on screen.
                                                if (!m_selectedRunId) m_displayedResults = m_latestResults;
                                            });
}

QCoro::Task<void> AppState::loadHistory() {
    return load<QList<ScanRun>>(m_services.api->getHistory(historyLimit),
                                [this](QList<ScanRun>&& history) { m_history = std::move(history); });
}

QCoro::Task<void> AppState::loadFlags() {
    const LifetimeGuard::Witness alive = m_lifetime.witness();
    // A flag changed while the read was under way: its answer may predate the change, so read again
    // (a few times at most); the writes still under way are laid over whatever is kept.
    constexpr int kReads = 4;
    for (int attempt = 1; attempt <= kReads; ++attempt) {
        // The counter's value before the read. changeFlag() raises it when a change starts and
        // again when the backend has answered, so a difference afterwards means the read
        // overlapped one of these.
        const quint64 changes = m_flagChanges;
        std::optional<QMap<QString, QString>> flags;
        try {
            flags = co_await m_services.api->getEmailFlags();
        } catch (const std::exception&) {
        }
        // A failed read ends the attempts and keeps the flags on screen.
        if (!alive || !flags) co_return;
        // Answers 1 to 3 are dropped when a change came in between. The 4th is kept in any case,
        // so a user who keeps clicking cannot hold the list back forever.
        if (changes != m_flagChanges && attempt < kReads) continue;
        // An entry without a value is a removal under way, so the flag has to be taken out of the
        // answer rather than inserted.
        for (auto it = m_flagWrites.cbegin(); it != m_flagWrites.cend(); ++it) {
            if (it.value())
                flags->insert(it.key(), *it.value());
            else
                flags->remove(it.key());
        }
        m_flags = std::move(*flags);
        emit changed();
        co_return;
    }
}

QCoro::Task<void> AppState::loadCorrections() {
    return load<QMap<QString, QString>>(m_services.api->getCorrections(), [this](QMap<QString, QString>&& corrections) {
        m_corrections = std::move(corrections);
    });
}

QCoro::Task<void> AppState::loadConfig() {
    return load<QJsonObject>(m_services.api->getConfig(),
                             [this](QJsonObject&& config) { m_config = std::move(config); });
}

// One failed request is enough to show the backend as offline; the other values keep their last
// known state.
QCoro::Task<void> AppState::refreshStatus() {
    m_loading = true;
    emit changed();
    const LifetimeGuard::Witness alive = m_lifetime.witness();
    std::optional<QJsonObject> status;
    try {
        status = co_await m_services.api->getStatus();
    } catch (const std::exception&) {
    }
    if (!alive) co_return;
    if (status) {
        m_serverOnline = true;
        m_apiKeySet = status->value("api_key_set").toBool(false);
        // The backend counts "no enabled account" as configured; the screens must not, or a first
        // run would show the account step done and offer a scan with nothing to scan.
        m_accountsCount = status->value("accounts_count").toInteger(0);
        m_accountsConfigured = status->value("accounts_configured").toBool(false) && m_accountsCount > 0;
        m_autoScanEnabled = status->value("auto_scan_enabled").toBool(false);
        m_scanning = status->value("scan_running").toBool(false);
        m_totalSeen = status->value("total_seen").toInteger(0);
        m_secretsInFile = status->value("secret_storage").toString() == QLatin1String("file");
        m_resumeStatus = status->value("resume").toObject();
        // An answer without the field counts as 4 hours.
        m_intervalHours = status->value("interval_hours").toInteger(4);
        // Null, absent or not a string means that no scan is planned, and an earlier time must not
        // remain on screen.
        const QJsonValue next = status->value("next_scan_at");
        m_nextScanAt = next.isString() ? std::optional<QString>(next.toString()) : std::nullopt;
        // A scan this state did not start is followed as well. The timer check keeps a running
        // poll from being restarted, which would put off its next tick.
        if (m_scanning && !m_pollTimer.isActive()) startPolling();
        // The first answer after a start-up that found no backend: everything else is read now.
        if (!m_loadedOnline && !m_disposed) detach(initialLoad(), QStringLiteral("Initial load"));
    } else {
        m_serverOnline = false;
    }
    m_loading = false;
    emit changed();
}

// A server that is not running is offline without asking. One that runs while the state still
// thinks it offline is asked for its status, and otherwise only the manager's own state has
// changed.
void AppState::handleServerChange() {
    if (m_serverManager->status() != ServerStatus::Running) {
        m_serverOnline = false;
        m_loading = false;
        emit changed();
    } else if (!m_serverOnline) {
        detach(refreshStatus(), QStringLiteral("Status"));
    } else {
        emit changed();
    }
}

void AppState::startHeartbeat() {
    m_heartbeatTimer.stop();
    m_heartbeatTimer.start(m_timing.heartbeat);
}

void AppState::startPolling() {
    // An answer arriving after dispose() must not set the timer going again.
    if (m_disposed) return;
    m_pollTimer.stop();
    m_pollTimer.start(m_timing.poll);
}

QCoro::Task<void> AppState::heartbeatTick() {
    const LifetimeGuard::Witness alive = m_lifetime.witness();
    // The status comes first because it may find a scan under way and start polling; the end of
    // that scan is then announced by the poll, not by the detection below.
    co_await refreshStatus();
    if (!alive) co_return;
    if (!m_scanning) co_await detectNewRun();
}

QCoro::Task<void> AppState::detectNewRun() {
    // Until the backend's runs have been read once, every stored run would look new.
    if (!m_loadedOnline || scanBeingFollowed()) co_return;
    const LifetimeGuard::Witness alive = m_lifetime.witness();
    try {
        // Only the newest run is looked at, so several runs finished since the last look are
        // announced as one.
        const QList<ScanRun> newest = co_await m_services.api->getHistory(1);
        if (!alive) co_return;
        // A scan followed by polling is announced by the poll that sees it end.
        if (newest.isEmpty() || scanBeingFollowed()) co_return;
        const qint64 id = newest.first().id;
        // With 41 as the last seen run, an answer of 41 ends here and 42 goes on.
        if (id <= m_lastSeenRunId) co_return;
        // Set before the reads suspend. The heartbeat and a return to the window can overlap, and
        // the second of them then finds the run already taken.
        m_lastSeenRunId = id;
        const QList<Loader> reads{&AppState::loadLatestResults, &AppState::loadHistory, &AppState::loadFlags};
        if (!co_await loadInTurn(reads)) co_return;
        postScanComplete();
    } catch (const std::exception&) {
    }
}

// Reads the scan's progress and, on the tick that sees it end, loads the results, records the run,
// pushes it to the cloud and announces it.
QCoro::Task<void> AppState::pollTick() {
    const LifetimeGuard::Witness alive = m_lifetime.witness();
    try {
        const QJsonObject state = co_await m_services.api->getScanStatus();
        if (!alive) co_return;
        m_scanning = state.value("running").toBool(false);
        m_scanProgress = state.value("progress").toString();
        const QJsonValue error = state.value("error");
        m_scanError = error.isString() ? std::optional<QString>(error.toString()) : std::nullopt;
        emit changed();
    } catch (const std::exception&) {
        // One failed poll changes nothing. The timer keeps running and the next tick asks again.
        co_return;
    }
    // Only the tick that ends polling takes the finished run in; an overlapping tick that also saw
    // the end would announce it twice.
    if (m_scanning || !m_pollTimer.isActive()) co_return;
    // Both happen before the next suspension, so scanBeingFollowed() stays true without a gap
    // while the results are read.
    m_pollTimer.stop();
    m_finishingScan = true;
    // The results are on screen after the first read; a sign-out from there on waits for the run's push.
    ++m_cloudWrites;
    // The status comes last and brings the counters and the time of the next scan up to date.
    const QList<Loader> reads{&AppState::loadLatestResults, &AppState::loadHistory, &AppState::loadFlags,
                              &AppState::loadCorrections, &AppState::refreshStatus};
    if (!co_await loadInTurn(reads)) co_return;
    m_finishingScan = false;
    // No suspension lies between this and the countedCloudWrite() below, so a waiting signOut()
    // cannot slip through while the count is briefly lower.
    --m_cloudWrites;
    // The run is recorded as seen before it is announced, and only a run nobody announced yet is.
    if (m_history.isEmpty() || m_history.first().id <= m_lastSeenRunId) co_return;
    m_lastSeenRunId = m_history.first().id;
    detach(countedCloudWrite(m_services.sync->pushScanRun(m_lastSeenRunId)), QStringLiteral("Sync"));
    postScanComplete();
}

// Covers both phases, the polling itself and the reads after it, during which the timer has
// already stopped.
bool AppState::scanBeingFollowed() const {
    return m_pollTimer.isActive() || m_finishingScan;
}

// Works on m_latestResults, so the callers have to load the results first. Without a notifier, or
// with an empty result, nothing is shown.
void AppState::postScanComplete() {
    const std::optional<ScanNotice> notice = scanCompleteNotice(m_latestResults);
    if (!notice || !m_services.notifier) return;
    m_services.notifier->show(notice->title, notice->body);
}

// The scan shows as running before the backend has answered, and a refusal takes that back.
// Polling begins only once the backend has accepted.
QCoro::Task<void> AppState::startScan() {
    m_scanError.reset();
    m_scanProgress = QStringLiteral("Starting…");
    m_scanning = true;
    emit changed();
    const LifetimeGuard::Witness alive = m_lifetime.witness();
    // Failures are carried out of the handler as text, so that the witness is asked before a
    // member is written.
    std::optional<QString> failure;
    try {
        co_await m_services.api->startScan();
    } catch (const std::exception& error) {
        failure = displayTextOf(error);
    }
    if (!alive) co_return;
    if (!failure) {
        startPolling();
        co_return;
    }
    m_scanError = failure;
    m_scanning = false;
    emit changed();
}

// Without an id the display goes back to the latest results, which are in memory and need no
// request.
QCoro::Task<void> AppState::selectRun(std::optional<qint64> runId) {
    m_selectedRunId = runId;
    if (!runId) {
        m_displayedResults = m_latestResults;
        emit changed();
        co_return;
    }
    const LifetimeGuard::Witness alive = m_lifetime.witness();
    std::optional<ScanResults> results;
    try {
        results = co_await m_services.api->getResultsForRun(*runId);
    } catch (const std::exception&) {
    }
    if (!alive) co_return;
    // Another run was chosen while this one loaded: its answer is no longer wanted.
    if (m_selectedRunId != runId) co_return;
    // A failed request and a run without results both empty the display, so the previous run's
    // results do not stand under the newly chosen one.
    m_displayedResults = std::move(results);
    emit changed();
}

QCoro::Task<void> AppState::setFlag(QString uid, QString flag) {
    co_await changeFlag(uid, flag);
}

QCoro::Task<void> AppState::removeFlag(QString uid) {
    co_await changeFlag(uid, std::nullopt);
}

// The change shows at once; when the backend does not take it, the previous value comes back.
QCoro::Task<void> AppState::changeFlag(QString uid, std::optional<QString> flag) {
    // The old value is copied before the map changes, because the iterator does not survive the
    // insert or the removal.
    const auto found = m_flags.constFind(uid);
    const std::optional<QString> previous = found == m_flags.cend() ? std::nullopt : std::optional<QString>(*found);
    if (flag)
        m_flags.insert(uid, *flag);
    else
        m_flags.remove(uid);
    // From here until the backend has answered, loadFlags() lays this value over what it reads, so
    // a refresh in between does not bring the old flag back.
    m_flagWrites.insert(uid, flag);
    ++m_flagChanges;
    emit changed();
    const LifetimeGuard::Witness alive = m_lifetime.witness();
    // Counted from now: a sign-out while the backend takes the flag must still let it reach the cloud.
    ++m_cloudWrites;
    bool saved = true;
    QString failure;
    try {
        if (flag)
            co_await m_services.api->setEmailFlag(uid, *flag);
        else
            co_await m_services.api->removeEmailFlag(uid);
    } catch (const std::exception& error) {
        saved = false;
        failure = displayTextOf(error);
    }
    if (!alive) co_return;
    // The cloud write below is counted again without a suspension in between, so a waiting
    // sign-out does not see zero before it has started.
    --m_cloudWrites;
    // A later change of the same flag is still under way when its value is another.
    if (m_flagWrites.value(uid) == flag) m_flagWrites.remove(uid);
    // A read begun while the write was under way may hold the old value, and the entry that
    // covered it may just have been removed. The raised count has loadFlags() read again.
    ++m_flagChanges;
    if (saved) {
        // The cloud is told only after the backend has taken the change, so a refused flag does
        // not reach the user's other computers.
        detach(countedCloudWrite(flag ? m_services.sync->pushFlag(uid, *flag) : m_services.sync->deleteFlag(uid)),
               QStringLiteral("Sync"));
        co_return;
    }
    if (previous)
        m_flags.insert(uid, *previous);
    else
        m_flags.remove(uid);
    emit changed();
    emit flagRefused(uid, failure);
}

QCoro::Task<void> AppState::setJobFlag(QString uid, int index, QString flag) {
    const QString key = jobFlagKey(uid, index);
    co_await setFlag(key, flag);
}

QCoro::Task<void> AppState::removeJobFlag(QString uid, int index) {
    const QString key = jobFlagKey(uid, index);
    co_await removeFlag(key);
}

// Unlike a flag, a correction shows only after the backend has accepted it. A refusal passes to
// the caller as an exception and leaves m_corrections and the cloud as they were.
QCoro::Task<void> AppState::addCorrection(EmailItem email, QString newCategory) {
    const QString original = email.classification.category;
    const LifetimeGuard::Witness alive = m_lifetime.witness();
    co_await m_services.api->correctClassification(email.uid, newCategory, original, email.sender, email.subject);
    if (!alive) co_return;
    m_corrections.insert(email.uid, newCategory);
    emit changed();
    detach(countedCloudWrite(
               m_services.sync->pushCorrection(newCategory, original, email.sender, email.subject, email.uid)),
           QStringLiteral("Sync"));
}

// Follows the same order as addCorrection(): backend, then screen, then cloud.
QCoro::Task<void> AppState::undoCorrection(QString uid) {
    const LifetimeGuard::Witness alive = m_lifetime.witness();
    co_await m_services.api->removeCorrection(uid);
    if (!alive) co_return;
    m_corrections.remove(uid);
    emit changed();
    detach(countedCloudWrite(m_services.sync->deleteCorrection(uid)), QStringLiteral("Sync"));
}

QCoro::Task<void> AppState::resetSeenEmails() {
    const LifetimeGuard::Witness alive = m_lifetime.witness();
    co_await m_services.api->resetSeenEmails();
    if (!alive) co_return;
    // The number of mails seen comes with the status, so it is read again.
    co_await refreshStatus();
}

QCoro::Task<void> AppState::saveConfig(QJsonObject config) {
    const LifetimeGuard::Witness alive = m_lifetime.witness();
    co_await m_services.api->saveConfig(config);
    if (!alive) co_return;
    // Kept only after the backend took it, so m_config does not hold settings that were refused.
    m_config = config;
    emit changed();
    // The account, key and auto-scan values on screen come from the status, not from the
    // configuration, and may have changed with it.
    co_await refreshStatus();
}

QCoro::Task<void> AppState::setThemeMode(ThemeMode mode) {
    m_themeMode = mode;
    emit changed();
    // The backend gets the whole configuration with one key altered. m_config follows when the
    // save has succeeded, while the theme on screen changes at once.
    QJsonObject copy = m_config;
    copy.insert("theme_mode", themeText(mode));
    const LifetimeGuard::Witness alive = m_lifetime.witness();
    co_await m_services.api->saveConfig(copy);
    if (!alive) co_return;
    m_config = copy;
}

QCoro::Task<void> AppState::runScout() {
    const LifetimeGuard::Witness alive = m_lifetime.witness();
    std::optional<QMap<QString, QString>> keys;
    std::optional<QString> failure;
    try {
        keys = co_await m_services.api->getApiKeys();
    } catch (const std::exception& error) {
        failure = displayTextOf(error);
    }
    if (!alive) co_return;
    if (failure) {
        // A run that cannot get its keys shows the failure in the scout's own error, where the
        // user who started it is looking.
        m_scout->reportError(*failure);
        co_return;
    }
    // A key missing from the answer comes out as empty text; what that means for the run is left
    // to runPipeline().
    const QString adzunaId = keys->value("adzuna_app_id");
    const QString adzunaKey = keys->value("adzuna_app_key");
    const QString anthropicKey = keys->value("anthropic_api_key");
    const QString jsearchKey = keys->value("jsearch_api_key");
    co_await m_scout->runPipeline(adzunaId, adzunaKey, anthropicKey, jsearchKey);
}

QCoro::Task<bool> AppState::submitScoutFeedback(qint64 jobId, QString action) {
    const bool saved = co_await m_scout->submitFeedback(jobId, action);
    co_return saved;
}

// May be called before the destructor, which calls it again; the flag makes the second call do
// nothing.
void AppState::dispose() {
    if (m_disposed) return;
    m_disposed = true;
    disconnect(m_lifecycleListener);
    m_pollTimer.stop();
    m_heartbeatTimer.stop();
    disconnect(m_signInListener);
    // Cut before the manager is disposed of, so that a change it signals while stopping does not
    // reach handleServerChange().
    disconnect(m_serverListener);
    m_serverManager->dispose();
    disconnect(m_scoutListener);
    // Coroutines still under way may emit changed() after this; with the receivers cut off, no
    // screen reacts to it.
    disconnect(this, &AppState::changed, nullptr, nullptr);
}
