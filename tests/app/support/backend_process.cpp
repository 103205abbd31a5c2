/*
 * Runs the real server binary as a child process for tests and asks over HTTP whether it is up.
 * Constructing the object starts the process, waitReady then polls with statusCode until it gets
 * 200, and the destructor ends the process through stop. A caller should wait for readiness before
 * sending requests.
 */
#include "backend_process.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QTcpServer>
#include <QTest>
#include <QTimer>
#include <csignal>

QString serverBinary() {
    return QStringLiteral(QUILLORY_SERVER_BINARY);
}

int freePort() {
    QTcpServer server;
    // Port 0 lets the system choose. The socket closes on return, so the port is free but not
    // reserved.
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

int statusCode(int port, int timeoutMs) {
    QNetworkAccessManager network;
    network.setProxy(QNetworkProxy::NoProxy);
    QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1/openapi.json").arg(port)));
    request.setTransferTimeout(timeoutMs);
    QNetworkReply* reply = network.get(request);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    reply->deleteLater();
    return status;
}

bool processAlive(qint64 pid) {
    // For kill, 0 and negative ids mean process groups, so they are ruled out first.
    if (pid <= 0) return false;
    return ::kill(static_cast<pid_t>(pid), 0) == 0;
}

BackendProcess::BackendProcess(const QString& dataDir, int port) : m_dataDir(dataDir), m_port(port) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QUILLORY_PORT"), QString::number(port));
    m_process.setProcessEnvironment(environment);
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.setStandardOutputFile(QProcess::nullDevice());
    m_process.start(serverBinary(), {QStringLiteral("--data-dir"), dataDir});
    m_process.waitForStarted();
}

BackendProcess::~BackendProcess() {
    stop();
}

bool BackendProcess::waitReady(int timeoutMs) {
    QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        if (m_process.state() == QProcess::NotRunning) return false;
        // Each try has its own limit of one second, so the last one may overrun the deadline
        // slightly.
        if (statusCode(m_port, 1000) == 200) return true;
        QTest::qWait(50);
    }
    return false;
}

QUrl BackendProcess::clientUrl() const {
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_port));
}

void BackendProcess::stop() {
    if (m_process.state() == QProcess::NotRunning) return;
    m_process.terminate();
    // Ten seconds for an orderly end, then a forced one.
    if (!m_process.waitForFinished(10000)) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}
