#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>
#include <QUrl>
#include <chrono>
#include <memory>

#include "backend_process.h"
#include "fake_notifier.h"
#include "mock_peer.h"
#include "pdf_fixture.h"
#include "services/api_client.h"
#include "services/app_state.h"
#include "services/cloud/local_tables.h"
#include "services/sync_service.h"

// Scan results with so many emails in each of the three groups a notice counts.
ScanResults resultsWith(int interviews, int listings, int rejections);

// Everything one AppState needs besides the backend.
struct StateRig {
    StateRig(const QUrl& backend, int port, const QString& executable, const QString& dataDir,
             std::chrono::milliseconds heartbeat = std::chrono::milliseconds(300));
    ~StateRig();

    ApiClient api;
    SyncService sync;
    LocalTables tables;
    UpdateChecker updates;
    FakeNotifier notifier;
    std::unique_ptr<AppState> state;
};

// A backend that scans a Dovecot mailbox with the model stand-in: the mailbox holds an interview
// request, a rejection and a promotion; the backend has the account, a model key and a resume.
// Every peer is started by start() and stopped by this object.
class ScanningWorld {
public:
    ScanningWorld() = default;
    ~ScanningWorld();
    ScanningWorld(const ScanningWorld&) = delete;
    ScanningWorld& operator=(const ScanningWorld&) = delete;

    // Empty when every peer is up and the backend configured; else what went wrong.
    QString start();
    // A scenario that stopped the backend leaves it stopped; the next one calls this to find it running.
    bool ensureBackendRunning();
    void startBackend();

    BackendProcess& backend() { return *m_backend; }
    int port() const { return m_port; }
    QString dataDir() const { return m_data.path(); }
    // The id of the newest stored run, after a scan of the mailbox when there is none yet.
    qint64 ensureStoredRun();

private:
    QTemporaryDir m_mail;
    QTemporaryDir m_data;
    int m_imapPort = 0;
    int m_port = 0;
    bool m_dovecotStarted = false;
    std::unique_ptr<MockPeer> m_claude;
    std::unique_ptr<BackendProcess> m_backend;
};
