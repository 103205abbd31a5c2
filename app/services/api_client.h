#pragma once

#include <functional>

#include <qcoro/qcorotask.h>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <chrono>
#include <memory>
#include <optional>

#include "models/email_item.h"
#include "models/resume_entry.h"
#include "models/scan_run.h"
#include "services/api_errors.h"
#include "services/backend_address.h"
#include "services/http_exchange.h"
#include "services/lifetime_guard.h"

class QNetworkAccessManager;

// The app's only way of talking to the local backend. Every operation is one HTTP request; it
// keeps no state between calls. Before each one the listener on the port must prove that it holds
// the token (BackendProof): the port may belong to another local user's program, and the request
// carries the token and often secrets. Refusals come out as AppException (display text
// "Exception: …"); a listener that fails the proof as UnprovenBackendException, having received
// nothing but the challenge; transport and decoding failures propagate as TransportException /
// TimeoutException / FormatException, except for getApiKeys, which turns a missing answer into
// ServerUnavailableException.
class ApiClient {
public:
    static constexpr std::chrono::milliseconds defaultApiKeysTimeout{10'000};
    static constexpr std::chrono::milliseconds defaultAccountTestTimeout{20'000};

    explicit ApiClient(QUrl baseUrl = BackendAddress::clientBaseUrl(),
                       std::chrono::milliseconds apiKeysTimeout = defaultApiKeysTimeout,
                       std::chrono::milliseconds accountTestTimeout = defaultAccountTestTimeout);
    ~ApiClient();
    ApiClient(const ApiClient&) = delete;
    ApiClient& operator=(const ApiClient&) = delete;

    const QUrl& baseUrl() const { return m_baseUrl; }

    // The data folder whose api-token every request carries (read afresh each time: the backend
    // writes a new one at every start). The application-support folder unless set.
    const QString& tokenFolder() const { return m_tokenFolder; }
    void setTokenFolder(QString folder) { m_tokenFolder = std::move(folder); }
    // Asked before each request instead of the fixed folder: the backend's data folder is only
    // known once its process manager has resolved it, and may change on a restart.
    void setTokenFolderSource(std::function<QString()> source) { m_tokenFolderSource = std::move(source); }

    QCoro::Task<QJsonObject> getStatus();
    QCoro::Task<QJsonObject> getScanStatus();
    QCoro::Task<void> startScan();

    QCoro::Task<std::optional<ScanResults>> getLatestResults();
    QCoro::Task<std::optional<ScanResults>> getResultsForRun(qint64 runId);
    QCoro::Task<std::optional<QJsonObject>> getRunRaw(qint64 runId);
    QCoro::Task<QList<ScanRun>> getHistory(int limit);

    QCoro::Task<QMap<QString, QString>> getEmailFlags();
    QCoro::Task<void> setEmailFlag(QString uid, QString flag);
    QCoro::Task<void> removeEmailFlag(QString uid);

    QCoro::Task<QMap<QString, QString>> getCorrections();
    QCoro::Task<QList<QJsonObject>> getCorrectionsRaw();
    QCoro::Task<void> correctClassification(QString uid, QString correctCategory, QString originalCategory,
                                            QString sender, QString subject);
    QCoro::Task<void> removeCorrection(QString uid);
    QCoro::Task<void> resetSeenEmails();

    QCoro::Task<QJsonObject> getConfig();
    QCoro::Task<void> saveConfig(QJsonObject config);
    QCoro::Task<QMap<QString, QString>> getApiKeys();

    QCoro::Task<QJsonObject> testAccountConnection(int accountIndex, QString address, QString imapHost, int imapPort,
                                                   QString password);
    QCoro::Task<QStringList> getAccountFolders(int accountIndex);

    QCoro::Task<QList<ResumeEntry>> getResumes();
    QCoro::Task<void> addResume(QString label, QString path);
    QCoro::Task<QString> uploadResume(QString filename, QByteArray bytes);
    QCoro::Task<void> removeResume(QString path);
    QCoro::Task<void> setActiveResume(QString label, QString path);
    QCoro::Task<QJsonObject> getResumeSummary();

    // The rows the backend skipped, each as "<list> <index or uid>: <reason>" (scan_runs 3: run_at is in
    // the future); empty when it took them all.
    QCoro::Task<QStringList> syncImport(QJsonArray scanRuns, QMap<QString, QString> flags, QJsonArray corrections);

private:
    QUrl url(const QString& path, const QList<std::pair<QString, QString>>& query = {}) const;
    // The one path of every request, and the one place it gets the token: after a fresh proof.
    QCoro::Task<HttpExchange::Answer> send(HttpExchange::Request request);
    QCoro::Task<HttpExchange::Answer> get(QString path);
    QCoro::Task<HttpExchange::Answer> post(QString path, std::optional<QJsonObject> body);
    QCoro::Task<HttpExchange::Answer> del(QString path);
    QCoro::Task<QJsonObject> getObject(QString path);

    QUrl m_baseUrl;
    QString m_tokenFolder;
    std::function<QString()> m_tokenFolderSource;
    std::chrono::milliseconds m_apiKeysTimeout;
    std::chrono::milliseconds m_accountTestTimeout;
    std::unique_ptr<QNetworkAccessManager> m_network;
    LifetimeGuard m_lifetime;  // last: ends first
};
