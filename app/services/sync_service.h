#pragma once

#include <qcoro/qcorotask.h>
#include <QDateTime>
#include <QJsonValue>
#include <QString>
#include <chrono>
#include <functional>
#include <optional>

#include "services/lifetime_guard.h"

class ApiClient;
class CloudAuth;
class TableStore;

// Mirrors the backend's scan runs, email flags and classification corrections to the user's cloud
// tables (scan_runs, email_flags, classification_corrections) and brings the cloud's rows back
// through the backend's /sync/import. Stateless: every operation returns at once when nobody is
// signed in (or no cloud project is configured: `auth` and `cloud` null). The pushes are best
// effort and swallow their failures (the next sign-in pushes everything again); a failed pull
// reaches the caller, because then this computer lacks what the user has elsewhere.
class SyncService {
public:
    using Clock = std::function<std::chrono::system_clock::time_point()>;

    SyncService(ApiClient& api, CloudAuth* auth, TableStore* cloud, Clock clock = &std::chrono::system_clock::now);

    QCoro::Task<void> pushScanRun(qint64 runId);
    QCoro::Task<void> pushFlag(QString uid, QString flag);
    QCoro::Task<void> deleteFlag(QString uid);
    QCoro::Task<void> pushCorrection(QString correctCategory, QString originalCategory, QString sender, QString subject,
                                     QString uid);
    QCoro::Task<void> deleteCorrection(QString uid);
    // Every local run (newest first, up to 500), flag and correction, one request at a time.
    QCoro::Task<void> pushAll();
    // The cloud's rows of this user into the local database (POST /sync/import). A failed read or
    // import is thrown (the local database is then as it was, or holds the runs imported before it);
    // rows the app or the backend cannot use are left out and named in the log.
    QCoro::Task<void> pullAndMerge();

    // Local time in ISO 8601 without a zone, with milliseconds, and microseconds when they are not
    // zero: 2026-03-01T09:15:02.417 or 2026-03-01T09:15:02.417250.
    static QString pushTimestamp(std::chrono::system_clock::time_point time);

private:
    std::optional<QString> signedInUserId() const;
    QCoro::Task<void> pushScanRunAs(QString userId, qint64 runId);
    QCoro::Task<void> pushFlagAs(QString userId, QString uid, QString flag);
    QCoro::Task<void> pushCorrectionAs(QString userId, QString correctCategory, QString originalCategory,
                                       QString sender, QString subject, QString uid);
    QCoro::Task<void> pullAs(QString userId);

    ApiClient& m_api;
    CloudAuth* m_auth;
    TableStore* m_cloud;
    Clock m_clock;
    // Last: the pushes and the pull check it after each request before touching the service again.
    LifetimeGuard m_lifetime;
};
