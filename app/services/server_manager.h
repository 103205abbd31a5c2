#pragma once

#include <qcoro/qcorotask.h>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <chrono>
#include <memory>
#include <optional>

#include "services/server_output.h"

class QNetworkAccessManager;

enum class ServerStatus { Unknown, Starting, Running, Stopped, Error };

// The time constants of the process manager; tests pass small values.
struct ServerTiming {
    std::chrono::milliseconds healthProbeTimeout{3'000};
    std::chrono::milliseconds readinessDeadline{20'000};
    std::chrono::milliseconds readinessStep{500};
    std::chrono::milliseconds healthInterval{30'000};
    // The n-th automatic relaunch waits 2^n units, clamped to 1–32 units.
    std::chrono::milliseconds relaunchDelayUnit{1'000};
    std::chrono::milliseconds stopGrace{5'000};
};

// Where the backend executable and its folders are.
struct ServerPlaces {
    QString executable;        // counts as found only while the file exists
    QString appSupportFolder;  // the data folder handed to the backend
    int port = 8765;

    // QUILLORY_SERVER_BINARY when set (development runs and tests), else the bundled server next
    // to the app; the application-support folder; QUILLORY_PORT or 8765.
    static ServerPlaces standard();
};

// <app executable folder>/../Resources/bundled_server/server: the bundle layout, which the Linux
// install tree mirrors.
QString bundledServerPath(const QString& appExecutableFolder);

// The trimmed `data_folder` of the data folder's config.json, created with missing parents; none
// when the file, the key or the folder is missing or unusable.
std::optional<QString> databaseFolderFromConfig(const QString& dataFolder);

// Finds, starts, watches, relaunches and stops the backend process, or attaches to a backend that
// already answers on the port. Every probe is a proof (BackendProof): a listener that cannot prove
// it holds this data folder's token is never attached to, and the manager does not relaunch into
// it either. Observable: `changed()` after every transition, `outputChanged()`
// after new standard-error lines (a chatty backend must not redraw every screen).
class ServerManager : public QObject {
    Q_OBJECT

public:
    static constexpr int maxRelaunches = 5;
    static constexpr qsizetype keptOutputLines = 20;

    explicit ServerManager(ServerPlaces places = ServerPlaces::standard(), ServerTiming timing = {},
                           QObject* parent = nullptr);
    ~ServerManager() override;

    ServerStatus status() const { return m_status; }
    const std::optional<QString>& message() const { return m_message; }
    const std::optional<QString>& dataFolder() const { return m_dataFolder; }
    const std::optional<QString>& databaseFolder() const { return m_databaseFolder; }
    const QStringList& recentOutput() const { return m_output.recent(); }
    int retryCount() const { return m_retryCount; }
    // The owned backend's process id, 0 when attached or stopped.
    qint64 processId() const;
    // The folder whose api-token the backend writes and every request carries: the resolved data
    // folder, else the application-support folder of the places (a backend started by hand on it).
    QString tokenFolder() const;

    QCoro::Task<void> start();
    QCoro::Task<void> stop();
    QCoro::Task<void> restart();
    void invalidateDirectoryCache();
    // Ends health polling and sends the owned process SIGTERM without waiting for it.
    void dispose();

Q_SIGNALS:
    void changed();
    void outputChanged();

private:
    // What a probe of the port found: the backend of this data folder, a listener that could not
    // prove it is (another program took the port), or no answer.
    enum class Probe { Proven, Stranger, Silent };

    bool executableFound() const;
    QCoro::Task<Probe> probe();
    void refuseStranger();
    QCoro::Task<void> launch();
    QCoro::Task<void> startProcess(QStringList arguments);
    QCoro::Task<void> waitUntilReady(quint64 launchSerial, quint64 epoch);
    QCoro::Task<void> handleExit(QProcess* process, int code);
    void handleStartFailure(QProcess* process);
    QCoro::Task<void> scheduleRelaunch();
    QCoro::Task<void> healthTick();
    QStringList launchArguments();
    void resolveFolders();
    void migrateConfig(const QString& dataFolder);
    void readStandardError(QProcess* process, bool atExit);
    void startHealthPolling();
    void setState(ServerStatus status, std::optional<QString> message);
    void becomeRunning();
    QProcess* takeProcess();
    // True while the step that began under `epoch` may still act.
    bool current(quint64 epoch) const { return !m_disposed && epoch == m_epoch; }

    ServerPlaces m_places;
    ServerTiming m_timing;
    ServerStatus m_status = ServerStatus::Unknown;
    std::optional<QString> m_message;
    QProcess* m_process = nullptr;
    QTimer m_healthTimer;
    int m_retryCount = 0;
    std::optional<QString> m_dataFolder;
    std::optional<QString> m_databaseFolder;
    ServerOutput m_output{keptOutputLines};
    // Bumped by start, stop and dispose: pending relaunches and readiness waits of an earlier
    // epoch end without acting.
    quint64 m_epoch = 0;
    // Bumped by every launch and every handled exit: a readiness wait belongs to one launch.
    quint64 m_launchSerial = 0;
    // Bumped by every scheduled relaunch: at most one is pending.
    quint64 m_relaunchSerial = 0;
    bool m_disposed = false;
    std::unique_ptr<QNetworkAccessManager> m_network;  // last: its replies go first
};
