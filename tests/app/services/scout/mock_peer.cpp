/*
 * Runs a mock service as a child process and talks to it over HTTP. The constructor starts the
 * binary and turns the port it prints into m_url, which is the address for every later request.
 * The JSON helpers and requests() all end in call(), which blocks until the reply is finished, so
 * a test reads like straight-line code. The process ends through stop(), called directly or by the
 * destructor.
 */
#include "mock_peer.h"

#include <QEventLoop>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <csignal>

QString mockJobsBinary() {
    return QStringLiteral(QUILLORY_MOCK_JOBS_BINARY);
}

QString mockAnthropicBinary() {
    return QStringLiteral(QUILLORY_MOCK_ANTHROPIC_BINARY);
}

MockPeer::MockPeer(const QString& binary, const QStringList& arguments) {
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start(binary, QStringList{QStringLiteral("--port"), QStringLiteral("0")} + arguments);
    // On this early return m_url stays empty, so isRunning() answers false.
    if (!m_process.waitForStarted(10000)) return;
    // The first line is "port=<n>".
    while (!m_process.canReadLine() && m_process.state() == QProcess::Running) m_process.waitForReadyRead(10000);
    const QByteArray line = m_process.readLine().trimmed();
    if (line.startsWith("port=")) m_url = QUrl(QStringLiteral("http://127.0.0.1:%1").arg(line.mid(5).toInt()));
}

MockPeer::~MockPeer() {
    stop();
}

void MockPeer::stop() {
    // Makes a second call harmless: the destructor calls stop() again after an explicit one.
    if (m_process.state() == QProcess::NotRunning) return;
    ::kill(static_cast<pid_t>(m_process.processId()), SIGTERM);
    // SIGTERM gets ten seconds to work before the process is killed outright.
    if (!m_process.waitForFinished(10000)) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

QByteArray MockPeer::call(const QByteArray& method, const QString& path, const QByteArray& body) {
    QNetworkAccessManager network;
    network.setProxy(QNetworkProxy::NoProxy);
    QUrl address = m_url;
    address.setPath(path);
    QNetworkRequest request(address);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    QNetworkReply* reply = network.sendCustomRequest(request, method, body);
    QEventLoop loop;
    // The reply finishes only while events are processed, so connecting before exec() cannot miss
    // the signal.
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    const QByteArray answer = reply->readAll();
    reply->deleteLater();
    return answer;
}

QJsonObject MockPeer::post(const QString& path, const QByteArray& body) {
    return QJsonDocument::fromJson(call("POST", path, body)).object();
}

QJsonObject MockPeer::get(const QString& path) {
    return QJsonDocument::fromJson(getRaw(path)).object();
}

QByteArray MockPeer::getRaw(const QString& path) {
    return call("GET", path, QByteArray());
}

QJsonArray MockPeer::requests() {
    return get(QStringLiteral("/_mock/requests")).value(QStringLiteral("requests")).toArray();
}
