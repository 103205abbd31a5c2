#include "services/server_manager.h"

#include <qcoro/qcoroprocess.h>
#include <qcoro/qcorotimer.h>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QPointer>
#include <algorithm>
#include <coroutine>
#include <stdexcept>

#ifdef Q_OS_LINUX
#include <sys/prctl.h>
#include <unistd.h>

#include <csignal>
#endif

#include "platform/app_support.h"
#include "services/app_log.h"
#include "services/backend_address.h"
#include "services/backend_proof.h"
#include "services/detach.h"
#include "services/precise_sleep.h"

namespace {

const QString notBundledHint = QStringLiteral("Binary not bundled — run ./run.sh in the backend folder.");

QString secondsText(std::chrono::milliseconds duration) {
    if (duration.count() % 1000 == 0) return QString::number(duration.count() / 1000);
    return QString::number(duration.count() / 1000.0);
}

// SIGTERM, SIGKILL after the grace period, then the object goes. Holds no reference to the
// manager, so it can finish after the manager is gone.
QCoro::Task<void> endProcess(QProcess* process, std::chrono::milliseconds grace) {
    process->setParent(nullptr);
    if (process->state() != QProcess::NotRunning) {
        process->terminate();
        const bool exited = co_await qCoro(process).waitForFinished(grace);
        if (!exited && process->state() != QProcess::NotRunning) {
            process->kill();
            co_await qCoro(process).waitForFinished(grace);
        }
    }
    process->deleteLater();
}

// Resumes once the process has left the Starting state, whether it runs or failed to start.
// (QCoro's waitForStarted sits out its whole time-out on a file that cannot run.)
struct StartAttempt {
    QProcess* process;

    bool await_ready() const { return process->state() != QProcess::Starting; }
    void await_suspend(std::coroutine_handle<> waiting) const {
        auto connection = std::make_shared<QMetaObject::Connection>();
        *connection = QObject::connect(process, &QProcess::stateChanged, process,
                                       [waiting, connection](QProcess::ProcessState state) {
                                           if (state == QProcess::Starting) return;
                                           QObject::disconnect(*connection);
                                           waiting.resume();
                                       });
    }
    void await_resume() const {}
};

}  // namespace

std::optional<QString> databaseFolderFromConfig(const QString& dataFolder) {
    QFile file(QDir(dataFolder).filePath(QStringLiteral("config.json")));
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    const QJsonValue value = QJsonDocument::fromJson(file.readAll()).object().value(QStringLiteral("data_folder"));
    const QString folder = value.isString() ? value.toString().trimmed() : QString();
    if (folder.isEmpty() || !AppSupport::makePrivateFolders(folder)) return std::nullopt;
    return folder;
}

QString bundledServerPath(const QString& appExecutableFolder) {
    return QDir::cleanPath(appExecutableFolder + QStringLiteral("/../Resources/bundled_server/server"));
}

ServerPlaces ServerPlaces::standard() {
    ServerPlaces places;
    const QString override = qEnvironmentVariable("QUILLORY_SERVER_BINARY");
    places.executable = !override.isEmpty() ? override : bundledServerPath(QCoreApplication::applicationDirPath());
    places.appSupportFolder = AppSupport::folder();
    places.port = BackendAddress::port();
    return places;
}

ServerManager::ServerManager(ServerPlaces places, ServerTiming timing, QObject* parent)
    : QObject(parent),
      m_places(std::move(places)),
      m_timing(timing),
      m_network(std::make_unique<QNetworkAccessManager>()) {
    m_network->setProxy(QNetworkProxy::NoProxy);
    connect(&m_healthTimer, &QTimer::timeout, this, [this] { detach(healthTick(), QStringLiteral("Health check")); });
}

ServerManager::~ServerManager() {
    dispose();
}

qint64 ServerManager::processId() const {
    return m_process ? m_process->processId() : 0;
}

bool ServerManager::executableFound() const {
    return !m_places.executable.isEmpty() && QFileInfo(m_places.executable).isFile();
}

void ServerManager::setState(ServerStatus status, std::optional<QString> message) {
    m_status = status;
    m_message = std::move(message);
    Q_EMIT changed();
}

void ServerManager::becomeRunning() {
    m_retryCount = 0;
    setState(ServerStatus::Running, std::nullopt);
    startHealthPolling();
}

void ServerManager::startHealthPolling() {
    m_healthTimer.start(m_timing.healthInterval);
}

QProcess* ServerManager::takeProcess() {
    return std::exchange(m_process, nullptr);
}

QString ServerManager::tokenFolder() const {
    return m_dataFolder.value_or(m_places.appSupportFolder);
}

// Touches nothing of the manager after the await: callers check that it still exists.
QCoro::Task<ServerManager::Probe> ServerManager::probe() {
    try {
        const std::optional<QByteArray> token = co_await BackendProof::prove(
            *m_network, BackendAddress::clientBaseUrl(m_places.port), tokenFolder(), m_timing.healthProbeTimeout);
        co_return token ? Probe::Proven : Probe::Stranger;
    } catch (const std::exception&) {
        co_return Probe::Silent;
    }
}

void ServerManager::refuseStranger() {
    const QString message = BackendProof::refusalMessage(m_places.port, tokenFolder());
    if (m_status == ServerStatus::Error && m_message == message) return;
    appLog(QStringLiteral("[ServerManager] Port %1 answers but cannot prove it is this app's backend — not attaching")
               .arg(m_places.port));
    setState(ServerStatus::Error, message);
}

QCoro::Task<void> ServerManager::start() {
    // An explicit start supersedes a pending relaunch and an earlier readiness wait.
    const quint64 epoch = ++m_epoch;
    if (executableFound()) {
        m_retryCount = 0;
        co_await launch();
        co_return;
    }
    QPointer<ServerManager> self(this);
    const Probe found = co_await probe();
    if (!self || !current(epoch)) co_return;
    if (found == Probe::Proven) {
        becomeRunning();
    } else if (found == Probe::Stranger) {
        refuseStranger();
    } else {
        setState(ServerStatus::Stopped, notBundledHint);
    }
}

QCoro::Task<void> ServerManager::launch() {
    QPointer<ServerManager> self(this);
    const quint64 epoch = m_epoch;
    const Probe found = co_await probe();
    if (!self || !current(epoch)) co_return;
    if (found == Probe::Proven) {
        appLog(QStringLiteral("[ServerManager] Port %1 already in use and healthy — attaching").arg(m_places.port));
        // A live process of our own is what answers: keep owning it so that stop() still ends it.
        if (m_process && m_process->state() == QProcess::NotRunning) takeProcess()->deleteLater();
        becomeRunning();
        co_return;
    }
    if (found == Probe::Stranger) {
        // Whatever holds the port is not a backend of this data folder: send it nothing more, and
        // start nothing that would only fail to get the port.
        refuseStranger();
        co_return;
    }

    const quint64 serial = ++m_launchSerial;
    setState(ServerStatus::Starting, std::nullopt);
    // A process of ours that stopped answering still holds the port: end it before the next one.
    if (QProcess* previous = takeProcess()) {
        disconnect(previous, nullptr, this, nullptr);
        co_await endProcess(previous, m_timing.stopGrace);
        if (!self || !current(epoch)) co_return;
    }
    try {
        resolveFolders();
        co_await startProcess(launchArguments());
        if (!self || !current(epoch)) co_return;
        co_await waitUntilReady(serial, epoch);
    } catch (const std::exception& error) {
        if (!self || !current(epoch)) co_return;
        setState(ServerStatus::Error, QStringLiteral("Launch failed: ") + QString::fromUtf8(error.what()));
    }
}

QStringList ServerManager::launchArguments() {
    QStringList arguments{QStringLiteral("--data-dir"), *m_dataFolder};
    if (m_databaseFolder && QDir::cleanPath(*m_databaseFolder) != QDir::cleanPath(*m_dataFolder))
        arguments << QStringLiteral("--db-dir") << *m_databaseFolder;
    // Our end of its standard input closes with this process, however it ends.
    arguments << QStringLiteral("--stop-when-stdin-closes");
    return arguments;
}

QCoro::Task<void> ServerManager::startProcess(QStringList arguments) {
    m_output.clear();
    auto* process = new QProcess(this);
    process->setProgram(m_places.executable);
    process->setArguments(arguments);
    process->setWorkingDirectory(QFileInfo(m_places.executable).absolutePath());
    process->setStandardOutputFile(QProcess::nullDevice());
#ifdef Q_OS_LINUX
    // Linux also tells the backend at once when this thread ends (a crash, SIGKILL, a lost display);
    // the pipe above covers the rest and every other platform.
    process->setChildProcessModifier([parent = getpid()] {
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent) raise(SIGTERM);
    });
#endif
    connect(process, &QProcess::readyReadStandardError, this, [this, process] { readStandardError(process, false); });
    connect(process, &QProcess::finished, this, [this, process](int code, QProcess::ExitStatus exitStatus) {
        readStandardError(process, true);
        // A signal death reads as the negative signal number.
        detach(handleExit(process, exitStatus == QProcess::CrashExit ? -code : code), QStringLiteral("Server exit"));
    });
    // The executable may turn out not to run only after the process was reported started.
    connect(process, &QProcess::errorOccurred, this, [this, process](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart) handleStartFailure(process);
    });
    m_process = process;
    process->start();
    co_await StartAttempt{process};
}

void ServerManager::handleStartFailure(QProcess* process) {
    if (process != m_process) return;
    takeProcess()->deleteLater();
    ++m_launchSerial;  // ends this launch's readiness wait
    setState(ServerStatus::Error, QStringLiteral("Launch failed: ") + process->errorString());
}

QCoro::Task<void> ServerManager::waitUntilReady(quint64 launchSerial, quint64 epoch) {
    QPointer<ServerManager> self(this);
    const auto deadline = std::chrono::steady_clock::now() + m_timing.readinessDeadline;
    // Ends without acting when the manager was stopped or this launch's process already exited.
    auto superseded = [&] { return !self || !current(epoch) || launchSerial != m_launchSerial; };
    while (true) {
        if (std::chrono::steady_clock::now() >= deadline) {
            setState(
                ServerStatus::Error,
                QStringLiteral("Server did not become ready within %1s").arg(secondsText(m_timing.readinessDeadline)));
            co_return;
        }
        co_await sleepPrecisely(m_timing.readinessStep);
        if (superseded()) co_return;
        const Probe found = co_await probe();
        if (superseded()) co_return;
        if (found == Probe::Proven) {
            becomeRunning();
            co_return;
        }
    }
}

void ServerManager::readStandardError(QProcess* process, bool atExit) {
    if (process != m_process) return;
    QStringList lines = m_output.feed(process->readAllStandardError());
    if (atExit) lines += m_output.finish();
    for (const QString& line : lines) appLog(QStringLiteral("[server] ") + line);
    if (!lines.isEmpty()) Q_EMIT outputChanged();
}

QCoro::Task<void> ServerManager::handleExit(QProcess* process, int code) {
    // Processes that stop() or a relaunch took over are ended there.
    if (process != m_process) co_return;
    takeProcess()->deleteLater();
    if (m_status == ServerStatus::Stopped) co_return;
    ++m_launchSerial;
    m_healthTimer.stop();

    QPointer<ServerManager> self(this);
    const quint64 epoch = m_epoch;
    const Probe found = co_await probe();
    if (!self || !current(epoch)) co_return;
    if (found == Probe::Stranger) {
        // Another program took the port (ours may not have got it at all): a relaunch would fail
        // the same way, and must not look like an invitation to keep trying.
        refuseStranger();
        co_return;
    }
    if (found == Probe::Proven) {
        appLog(QStringLiteral("[ServerManager] Tracked process exited (code %1) but server is still healthy — "
                              "re-attaching")
                   .arg(code));
        becomeRunning();
        co_return;
    }
    QString message = QStringLiteral("Server exited (code %1)").arg(code);
    if (!m_output.recent().isEmpty()) message += u'\n' + m_output.recent().join(u'\n');
    setState(ServerStatus::Error, message);
    co_await scheduleRelaunch();
}

QCoro::Task<void> ServerManager::scheduleRelaunch() {
    if (m_retryCount >= maxRelaunches) {
        m_message = QStringLiteral("Server crashed %1 times — giving up.  Tap Restart to try again.").arg(m_retryCount);
        Q_EMIT changed();
        co_return;
    }
    const int attempt = ++m_retryCount;
    const int seconds = std::clamp(1 << std::min(attempt, 6), 1, 32);
    appLog(QStringLiteral("[ServerManager] Retry %1 in %2s…").arg(attempt).arg(seconds));

    QPointer<ServerManager> self(this);
    const quint64 epoch = m_epoch;
    const quint64 relaunch = ++m_relaunchSerial;  // a later schedule replaces this one
    co_await sleepPrecisely(m_timing.relaunchDelayUnit * seconds);
    if (!self || !current(epoch) || relaunch != m_relaunchSerial) co_return;
    if (executableFound()) detach(launch(), QStringLiteral("Relaunch"));
}

QCoro::Task<void> ServerManager::healthTick() {
    QPointer<ServerManager> self(this);
    const quint64 epoch = m_epoch;
    const Probe found = co_await probe();
    if (!self || !current(epoch)) co_return;
    if (found == Probe::Stranger) {
        refuseStranger();
    } else if (found == Probe::Silent && m_status == ServerStatus::Running) {
        setState(ServerStatus::Error, QStringLiteral("Health check failed"));
        co_await scheduleRelaunch();
    } else if (found == Probe::Proven && m_status != ServerStatus::Running) {
        setState(ServerStatus::Running, std::nullopt);
    }
}

QCoro::Task<void> ServerManager::stop() {
    // Also drops a pending relaunch and a running readiness wait: a stopped server stays stopped.
    ++m_epoch;
    m_healthTimer.stop();
    setState(ServerStatus::Stopped, std::nullopt);
    if (QProcess* process = takeProcess()) {
        disconnect(process, nullptr, this, nullptr);
        co_await endProcess(process, m_timing.stopGrace);
    }
}

QCoro::Task<void> ServerManager::restart() {
    m_retryCount = 0;
    QPointer<ServerManager> self(this);
    co_await stop();
    if (!self) co_return;
    co_await start();
}

void ServerManager::invalidateDirectoryCache() {
    m_dataFolder.reset();
    m_databaseFolder.reset();
    Q_EMIT changed();
}

void ServerManager::dispose() {
    if (m_disposed) return;
    m_disposed = true;
    ++m_epoch;
    m_healthTimer.stop();
    if (QProcess* process = takeProcess()) {
        disconnect(process, nullptr, this, nullptr);
        // Detached so that nothing waits for it (QProcess's destructor would kill and block).
        process->setParent(nullptr);
        if (process->state() == QProcess::NotRunning) {
            process->deleteLater();
        } else {
            connect(process, &QProcess::finished, process, &QObject::deleteLater);
            process->terminate();
        }
    }
    disconnect(this, &ServerManager::changed, nullptr, nullptr);
    disconnect(this, &ServerManager::outputChanged, nullptr, nullptr);
}

void ServerManager::resolveFolders() {
    if (m_dataFolder) return;
    const QString folder = m_places.appSupportFolder;
    if (folder.isEmpty() || !QDir().mkpath(folder))
        throw std::runtime_error(QStringLiteral("cannot create %1").arg(folder).toStdString());
    migrateConfig(folder);
    m_dataFolder = folder;
    m_databaseFolder = databaseFolderFromConfig(folder);
}

void ServerManager::migrateConfig(const QString& dataFolder) {
    const QString target = QDir(dataFolder).filePath(QStringLiteral("config.json"));
    if (QFileInfo::exists(target) || !executableFound()) return;
    QDir resources = QFileInfo(m_places.executable).absoluteDir();
    if (!resources.cdUp()) return;
    QFile source(resources.filePath(QStringLiteral("config.json")));
    if (!source.exists()) return;
    if (source.copy(target)) {
        appLog(QStringLiteral("[ServerManager] Migrated config.json → %1").arg(dataFolder));
    } else {
        appLog(QStringLiteral("[ServerManager] Config migration skipped: %1").arg(source.errorString()));
    }
}
