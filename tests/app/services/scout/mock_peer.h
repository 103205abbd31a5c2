#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QUrl>

// One of the project's mock services (quillory-mock-jobs, quillory-mock-anthropic) on a free port,
// started by this object and stopped by its PID at the end of the scope.
class MockPeer {
public:
    explicit MockPeer(const QString& binary, const QStringList& arguments = {});
    ~MockPeer();
    MockPeer(const MockPeer&) = delete;
    MockPeer& operator=(const MockPeer&) = delete;

    // Empty when the process did not announce its port.
    QUrl url() const { return m_url; }
    bool isRunning() const { return !m_url.isEmpty(); }

    // The admin API; the decoded JSON answer (an empty object when the call failed).
    QJsonObject post(const QString& path, const QByteArray& body);
    QJsonObject get(const QString& path);
    // The answer's bytes as sent (key order intact).
    QByteArray getRaw(const QString& path);
    // GET /_mock/requests
    QJsonArray requests();
    void reset() { post(QStringLiteral("/_mock/reset"), QByteArray()); }

    void stop();

private:
    QByteArray call(const QByteArray& method, const QString& path, const QByteArray& body);

    QProcess m_process;
    QUrl m_url;
};

QString mockJobsBinary();
QString mockAnthropicBinary();
