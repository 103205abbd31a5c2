#pragma once

#include <QProcess>
#include <QString>
#include <QUrl>

// A port nobody listens on right now.
int freePort();

// The HTTP status of GET http://127.0.0.1:<port>/openapi.json (open without the API token), 0 when
// nothing answers.
int statusCode(int port, int timeoutMs = 3000);

// Whether a process with this id still exists (ask only after Qt has reaped its own children).
bool processAlive(qint64 pid);

// The real `server` binary on a data folder and a free port, started and ended by this object.
class BackendProcess {
public:
    explicit BackendProcess(const QString& dataDir, int port = freePort());
    ~BackendProcess();
    BackendProcess(const BackendProcess&) = delete;
    BackendProcess& operator=(const BackendProcess&) = delete;

    // Waits until GET /status answers 200; false when the process died or time ran out.
    bool waitReady(int timeoutMs = 30000);
    int port() const { return m_port; }
    qint64 pid() const { return m_process.processId(); }
    // http://127.0.0.1:<port>, the client's form of the address.
    QUrl clientUrl() const;
    // The data folder, where the backend writes its api-token; clients read the token from here.
    const QString& dataDir() const { return m_dataDir; }
    void stop();

private:
    QString m_dataDir;
    int m_port;
    QProcess m_process;
};

// The path of the server binary under test.
QString serverBinary();
