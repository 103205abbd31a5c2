#pragma once

#include <qcoro/qcorotask.h>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QTimer>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "models/email_item.h"
#include "models/scan_run.h"
#include "services/lifetime_guard.h"
#include "services/price_settings.h"
#include "services/scout/scout_service.h"
#include "services/server_manager.h"
#include "services/update_checker.h"

class ApiClient;
class CloudAuth;
class Notifier;
class SyncService;
class TableStore;

enum class ThemeMode { System, Light, Dark };

// The periods of the background work; tests pass small values.
struct AppStateTiming {
    std::chrono::milliseconds heartbeat{30'000};
    std::chrono::milliseconds poll{2'000};
    std::chrono::milliseconds scoutScoringPause{200};
    // How long a sign-out waits at most for the cloud writes already under way.
    std::chrono::milliseconds signOutWait{15'000};
};

// What the app's start-up made before the state object: the backend client, the cloud pieces (a
// null `auth` means local mode), the scout's table store, the notification facility and the update
// check. All of them outlive the state object.
struct AppStateServices {
    ApiClient* api = nullptr;
    SyncService* sync = nullptr;
    CloudAuth* auth = nullptr;
    TableStore* scoutTables = nullptr;
    Notifier* notifier = nullptr;
    UpdateChecker* updateChecker = nullptr;
    ServerPlaces serverPlaces = ServerPlaces::standard();
    ServerTiming serverTiming;
    QString candidateSettingPath;     // empty: the standard place
    PriceSettings* prices = nullptr;  // null: the default prices, kept in memory
};

// The title and body of the scan-complete notification for a run's results; none when the run
// holds nothing worth announcing.
struct ScanNotice {
    QString title;
    QString body;
};
std::optional<ScanNotice> scanCompleteNotice(const std::optional<ScanResults>& results);

// The app's one observable state object: backend status, scans, results, history, flags,
// corrections, configuration and theme, with the operations the screens call. `changed()` is the
// one change notice; ServerManager's transitions and ScoutService notices are passed on through it.
// The backend's output lines are not: a log view listens to ServerManager::outputChanged itself.
class AppState : public QObject {
    Q_OBJECT

public:
    explicit AppState(AppStateServices services, AppStateTiming timing = {}, QObject* parent = nullptr);
    ~AppState() override;

    static QString jobFlagKey(const QString& uid, int index);

    ServerManager& serverManager() { return *m_serverManager; }
    ScoutService& scout() { return *m_scout; }
    // The price table costs are estimated with; its changes are passed on through `changed()`.
    PriceSettings& prices() { return *m_prices; }
    const PriceTable& modelPrices() const { return m_prices->table(); }
    // The backend client, for the screens that talk to the backend's account and resume endpoints.
    ApiClient& api() { return *m_services.api; }
    const std::optional<UpdateInfo>& updateInfo() const { return m_updateInfo; }
    bool serverOnline() const { return m_serverOnline; }
    bool loading() const { return m_loading; }
    bool apiKeySet() const { return m_apiKeySet; }
    // At least one enabled account, each with its password.
    bool accountsConfigured() const { return m_accountsConfigured; }
    qint64 accountsCount() const { return m_accountsCount; }
    qint64 totalSeen() const { return m_totalSeen; }
    // The backend keeps secrets in its owner-only file because no keyring can take them.
    bool secretsInFile() const { return m_secretsInFile; }
    const QJsonObject& resumeStatus() const { return m_resumeStatus; }
    bool resumeReady() const;
    int pageIndex() const { return m_pageIndex; }
    ThemeMode themeMode() const { return m_themeMode; }
    bool scanning() const { return m_scanning; }
    const QString& scanProgress() const { return m_scanProgress; }
    const std::optional<QString>& scanError() const { return m_scanError; }
    const std::optional<ScanResults>& latestResults() const { return m_latestResults; }
    const std::optional<ScanResults>& displayedResults() const { return m_displayedResults; }
    const std::optional<qint64>& selectedRunId() const { return m_selectedRunId; }
    const QList<ScanRun>& history() const { return m_history; }
    const QMap<QString, QString>& flags() const { return m_flags; }
    const QMap<QString, QString>& corrections() const { return m_corrections; }
    bool autoScanEnabled() const { return m_autoScanEnabled; }
    qint64 intervalHours() const { return m_intervalHours; }
    const std::optional<QString>& nextScanAt() const { return m_nextScanAt; }
    const QJsonObject& config() const { return m_config; }
    qint64 lastSeenRunId() const { return m_lastSeenRunId; }
    // Why the cloud's rows could not be brought in after the last sign-in ("Exception: …" form);
    // none after a pull that worked, and after sign-out.
    const std::optional<QString>& cloudSyncError() const { return m_cloudSyncError; }
    bool polling() const { return m_pollTimer.isActive(); }

    std::optional<QString> jobFlag(const QString& uid, int index) const;
    int appliedJobCount(const QString& uid, int count) const;
    bool hasAnyJobApplied(const QString& uid, int count) const;
    bool hasAnyJobPassed(const QString& uid, int count) const;

    void navigateTo(int index);
    QCoro::Task<void> refreshStatus();
    QCoro::Task<void> startScan();
    QCoro::Task<void> selectRun(std::optional<qint64> runId);
    QCoro::Task<void> setFlag(QString uid, QString flag);
    QCoro::Task<void> removeFlag(QString uid);
    QCoro::Task<void> setJobFlag(QString uid, int index, QString flag);
    QCoro::Task<void> removeJobFlag(QString uid, int index);
    QCoro::Task<void> addCorrection(EmailItem email, QString newCategory);
    QCoro::Task<void> undoCorrection(QString uid);
    QCoro::Task<void> resetSeenEmails();
    QCoro::Task<void> loadConfig();
    QCoro::Task<void> saveConfig(QJsonObject config);
    QCoro::Task<void> setThemeMode(ThemeMode mode);
    QCoro::Task<void> runScout();
    QCoro::Task<bool> submitScoutFeedback(qint64 jobId, QString action);
    // Resolves when the initial load (started by the constructor) has finished.
    QCoro::Task<void> initialLoadFinished();
    // The application came back to the foreground.
    QCoro::Task<void> detectNewRun();
    // The push and pull of a sign-in once more (after a failed pull); nothing when signed out.
    QCoro::Task<void> syncWithCloud();
    // Signs out of the cloud once the scan run, flag and correction writes under way have ended.
    QCoro::Task<void> signOut();
    // Flag changes, corrections and run pushes that have not reached the cloud yet.
    int cloudWritesUnderWay() const { return m_cloudWrites; }
    void dispose();

Q_SIGNALS:
    void changed();
    void initialLoadDone();
    // The push and pull that follow a sign-in have ended; the pulled rows are on screen, or
    // `cloudSyncError` says why not.
    void signInSyncDone();
    // The backend refused a flag change; the previous value is back. `message`: the failure's text.
    void flagRefused(const QString& uid, const QString& message);

private Q_SLOTS:
    void handleApplicationState(Qt::ApplicationState state);

private:
    QCoro::Task<void> initialLoad();
    QCoro::Task<void> loadEverything();
    // Reads one value from the backend and keeps it; a failed read keeps the previous value.
    template <typename T>
    QCoro::Task<void> load(QCoro::Task<T> request, std::function<void(T&&)> keep);
    QCoro::Task<void> loadLatestResults();
    QCoro::Task<void> loadHistory();
    QCoro::Task<void> loadFlags();
    QCoro::Task<void> loadCorrections();
    using Loader = QCoro::Task<void> (AppState::*)();
    // Runs the loaders one after another; false when the state went away on the way.
    QCoro::Task<bool> loadInTurn(QList<Loader> loaders);
    // Sets (or, with none, removes) a flag at once and takes it back when the backend refuses it.
    QCoro::Task<void> changeFlag(QString uid, std::optional<QString> flag);
    QCoro::Task<void> heartbeatTick();
    QCoro::Task<void> pollTick();
    QCoro::Task<void> checkForUpdate();
    QCoro::Task<void> syncAfterSignIn();
    void startSignInSync();
    // Runs a cloud push, counted in `cloudWritesUnderWay` until it ends.
    QCoro::Task<void> countedCloudWrite(QCoro::Task<void> write);
    bool signedIn() const;
    QCoro::Task<void> reloadScoutJobs();
    void handleServerChange();
    void startHeartbeat();
    void startPolling();
    bool scanBeingFollowed() const;
    void postScanComplete();
    void observeLifecycle();

    AppStateServices m_services;
    AppStateTiming m_timing;
    std::unique_ptr<ServerManager> m_serverManager;
    std::unique_ptr<ScoutService> m_scout;
    std::unique_ptr<PriceSettings> m_ownPrices;
    PriceSettings* m_prices = nullptr;

    std::optional<UpdateInfo> m_updateInfo;
    bool m_serverOnline = false;
    bool m_loading = true;
    bool m_apiKeySet = false;
    bool m_accountsConfigured = false;
    qint64 m_accountsCount = 0;
    qint64 m_totalSeen = 0;
    bool m_secretsInFile = false;
    QJsonObject m_resumeStatus;
    int m_pageIndex = 0;
    ThemeMode m_themeMode = ThemeMode::System;
    bool m_scanning = false;
    QString m_scanProgress;
    std::optional<QString> m_scanError;
    std::optional<ScanResults> m_latestResults;
    std::optional<ScanResults> m_displayedResults;
    std::optional<qint64> m_selectedRunId;
    QList<ScanRun> m_history;
    QMap<QString, QString> m_flags;
    // Flag writes under way (uid → the value being written) and a count of flag changes: a read of
    // the flags that overlapped a change may predate it, and must not undo it on screen.
    QMap<QString, std::optional<QString>> m_flagWrites;
    quint64 m_flagChanges = 0;
    QMap<QString, QString> m_corrections;
    bool m_autoScanEnabled = false;
    qint64 m_intervalHours = 4;
    std::optional<QString> m_nextScanAt;
    QJsonObject m_config;
    qint64 m_lastSeenRunId = 0;
    std::optional<QString> m_cloudSyncError;
    int m_cloudWrites = 0;
    QTimer m_pollTimer;
    QTimer m_heartbeatTimer;
    QMetaObject::Connection m_signInListener;
    QMetaObject::Connection m_serverListener;
    QMetaObject::Connection m_scoutListener;
    QMetaObject::Connection m_lifecycleListener;
    Qt::ApplicationState m_applicationState = Qt::ApplicationActive;
    bool m_initialLoadDone = false;
    // A load pass found the backend online: its runs, flags, corrections and settings are in.
    bool m_loadedOnline = false;
    // A sign-in came before any load had read the backend; its sync starts once one has.
    bool m_syncAwaitsBackend = false;
    bool m_loadRunning = false;
    // The poll saw the scan end and is reading its run.
    bool m_finishingScan = false;
    bool m_loadAgain = false;
    bool m_disposed = false;
    // Last: coroutines awaiting the backend check it before touching the state again.
    LifetimeGuard m_lifetime;
};
