// App core figures, run side by side with their baselines in one process:
//  1. start-up cost of the app core: constructing ApiClient and ServerManager and resolving the
//     folders (application-support folder created, config.json's data_folder read), cold and warm;
//  2. ServerManager::start() until status running with the real backend, against the backend's own
//     time from exec to its first answer (polled every 2 ms). The manager's first readiness probe
//     comes 500 ms after the launch, so its figure is bounded below by that.
// Usage: app_core_bench [rounds]   (build with the release preset; see bench/app_core.sh)
#include <qcoro/qcorotask.h>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <cstdio>
#include <functional>

#include "platform/app_support.h"
#include "services/api_client.h"
#include "services/backend_address.h"
#include "services/server_manager.h"

namespace {

int freePort() {
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double percentile(std::vector<double> values, double fraction) {
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(fraction * double(values.size())))];
}

double elapsedMs(const QElapsedTimer& timer) {
    return double(timer.nsecsElapsed()) / 1e6;
}

// One construction of what the app core builds at start-up.
double startUpOnce() {
    QElapsedTimer timer;
    timer.start();
    ApiClient client;
    ServerManager servers;
    const QString folder = AppSupport::ensureFolder();
    const std::optional<QString> databaseFolder = databaseFolderFromConfig(folder);
    const double ms = elapsedMs(timer);
    if (folder.isEmpty() || databaseFolder) std::fprintf(stderr, "unexpected folder state\n");
    return ms;
}

double networkManagerOnce() {
    QElapsedTimer timer;
    timer.start();
    QNetworkAccessManager network;
    return elapsedMs(timer);
}

// Runs the event loop until `done` or the deadline.
bool spinUntil(const std::function<bool()>& done, int timeoutMs) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        QThread::usleep(200);
    }
    return true;
}

int statusOf(QNetworkAccessManager& network, int port, const QString& dataDir) {
    QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1/status").arg(port)));
    if (const auto token = BackendAddress::readApiToken(dataDir))
        request.setRawHeader("Authorization", BackendAddress::authorizationValue(*token));
    QNetworkReply* reply = network.get(request);
    spinUntil([reply] { return reply->isFinished(); }, 3000);
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    reply->deleteLater();
    return status;
}

// Baseline: exec of the backend until GET /status first answers 200, polled every 2 ms.
double execToFirstAnswer(const QString& dataDir) {
    const int port = freePort();
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QUILLORY_PORT"), QString::number(port));
    process.setProcessEnvironment(environment);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    QNetworkAccessManager network;
    network.setProxy(QNetworkProxy::NoProxy);
    QElapsedTimer timer;
    timer.start();
    process.start(QStringLiteral(QUILLORY_SERVER_BINARY), {QStringLiteral("--data-dir"), dataDir});
    double ms = -1;
    while (timer.elapsed() < 20000) {
        if (statusOf(network, port, dataDir) == 200) {
            ms = elapsedMs(timer);
            break;
        }
        QThread::msleep(2);
    }
    process.terminate();
    process.waitForFinished(5000);
    return ms;
}

double managerStartToRunning(const QString& appSupport) {
    const int port = freePort();
    qputenv("QUILLORY_PORT", QByteArray::number(port));
    ServerManager servers(ServerPlaces{QStringLiteral(QUILLORY_SERVER_BINARY), appSupport, port});
    QElapsedTimer timer;
    timer.start();
    QCoro::Task<void> start = servers.start();
    spinUntil([&] { return servers.status() == ServerStatus::Running || servers.status() == ServerStatus::Error; },
              30000);
    const double ms = servers.status() == ServerStatus::Running ? elapsedMs(timer) : -1;
    QCoro::Task<void> stop = servers.stop();
    spinUntil([&] { return stop.isReady(); }, 10000);
    return ms;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    QTemporaryDir home;
    qputenv("XDG_DATA_HOME", home.path().toUtf8());

    // 1. Start-up cost.
    const double cold = startUpOnce();
    std::vector<double> warm;
    std::vector<double> networkWarm;
    for (int i = 0; i < 200; ++i) {
        warm.push_back(startUpOnce());
        networkWarm.push_back(networkManagerOnce());
    }
    std::printf("app core start-up (ApiClient + ServerManager + folders)\n");
    std::printf("  first (cold)        %8.3f ms   budget 5 ms\n", cold);
    std::printf("  warm median / p95   %8.3f / %.3f ms\n", median(warm), percentile(warm, 0.95));
    std::printf("  baseline: one bare QNetworkAccessManager, warm median %.3f ms (ratio %.1f)\n", median(networkWarm),
                median(warm) / median(networkWarm));

    // 2. Start to running with the real backend, alternating with the baseline.
    std::vector<double> baseline;
    std::vector<double> managed;
    for (int round = 0; round < rounds; ++round) {
        QTemporaryDir data;
        baseline.push_back(execToFirstAnswer(QDir(data.path()).filePath(QStringLiteral("baseline"))));
        managed.push_back(managerStartToRunning(QDir(data.path()).filePath(QStringLiteral("managed"))));
    }
    const double base = median(baseline);
    const double run = median(managed);
    std::printf("ServerManager.start() to running, real backend, %d rounds\n", rounds);
    std::printf("  backend exec to first answer (baseline)  median %8.1f ms  (min %.1f, max %.1f)\n", base,
                *std::min_element(baseline.begin(), baseline.end()),
                *std::max_element(baseline.begin(), baseline.end()));
    std::printf("  start() to status running                median %8.1f ms  (min %.1f, max %.1f)\n", run,
                *std::min_element(managed.begin(), managed.end()), *std::max_element(managed.begin(), managed.end()));
    std::printf("  ratio start-to-running / baseline         %8.2f\n", run / base);
    std::printf("  lower bound by the first readiness probe    500.0 ms\n");
    return 0;
}
