/*
 * Copies scan runs, flags and corrections from the local backend to the cloud tables and back.
 * Each public push, delete and pull first asks signedInUserId() and ends there without a user; the
 * private ...As methods take the id as given. A push builds one row, upserts it and swallows
 * exceptions, while the pull selects the user's rows, reshapes them and hands them to one import
 * call, letting exceptions through. Operations that use the service again after a suspension take
 * a witness first and stop once it turns false.
 */
#include "services/sync_service.h"

#include <QJsonArray>
#include <QJsonObject>

#include "services/api_client.h"
#include "services/app_log.h"
#include "services/cloud/cloud_auth.h"
#include "services/cloud/table_store.h"
#include "services/lifetime_guard.h"

namespace {

const QString scanRuns = QStringLiteral("scan_runs");
const QString emailFlags = QStringLiteral("email_flags");
const QString corrections = QStringLiteral("classification_corrections");

// Gives 0 for a missing key, for a value that is no number and, as toInt() does, for a number with
// a fraction: 2.5 becomes 0, not 2.
int countOf(const QJsonObject& run, const char* key) {
    const QJsonValue value = run.value(QLatin1String(key));
    return value.isDouble() ? value.toInt() : 0;
}

QString textOrEmpty(const QJsonObject& object, const char* key) {
    const QJsonValue value = object.value(QLatin1String(key));
    return value.isString() ? value.toString() : QString();
}

// At most this many of the rows an import left out are named in the log.
constexpr int kSkippedShown = 10;

}  // namespace

SyncService::SyncService(ApiClient& api, CloudAuth* auth, TableStore* cloud, Clock clock)
    : m_api(api), m_auth(auth), m_cloud(cloud), m_clock(std::move(clock)) {}

QString SyncService::pushTimestamp(std::chrono::system_clock::time_point time) {
    using namespace std::chrono;
    const qint64 micros = duration_cast<microseconds>(time.time_since_epoch()).count();
    // Rounds down, also before 1970, so that the remainder stays within 0 to 999. For -1 µs, (-1 -
    // 999) / 1000 gives -1 ms with 999 µs left; plain division would give 0 ms and -1 µs.
    const qint64 millis = micros >= 0 ? micros / 1000 : (micros - 999) / 1000;
    const int extraMicros = static_cast<int>(micros - millis * 1000);
    QString text =
        QDateTime::fromMSecsSinceEpoch(millis, Qt::LocalTime).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
    // Padded to three digits because they continue the fraction: 5 µs after .417 reads .417005,
    // where an unpadded 5 would mean 417.5 ms.
    if (extraMicros != 0) text += QStringLiteral("%1").arg(extraMicros, 3, 10, QLatin1Char('0'));
    return text;
}

// The gate before m_cloud is used: a returned id proves that both pointers are set, so the methods
// behind it do not check them. An empty id counts as signed out.
std::optional<QString> SyncService::signedInUserId() const {
    if (!m_auth || !m_cloud) return std::nullopt;
    const std::optional<CloudUser> user = m_auth->currentUser();
    if (!user || user->id.isEmpty()) return std::nullopt;
    return user->id;
}

QCoro::Task<void> SyncService::pushScanRun(qint64 runId) {
    const std::optional<QString> userId = signedInUserId();
    if (!userId) co_return;
    co_await pushScanRunAs(*userId, runId);
}

// A run's cloud row is keyed by its run_at, the backend's own identity of a run: every machine
// numbers its runs from 1, so a local id names different runs on two machines. One upsert on
// (user_id, run_at) stores or updates the run, whichever machine pushes it and however many push
// at once. A run without a run_at has no identity elsewhere (no backend would import it).
QCoro::Task<void> SyncService::pushScanRunAs(QString userId, qint64 runId) {
    // Taken before the first suspension: the service may be destroyed while getRunRaw() is
    // pending, and m_cloud is a member, so it is read only after `alive` is checked.
    const LifetimeGuard::Witness alive = m_lifetime.witness();
    try {
        const std::optional<QJsonObject> run = co_await m_api.getRunRaw(runId);
        if (!alive || !run) co_return;
        const QJsonValue runAt = run->value(QStringLiteral("run_at"));
        if (!runAt.isString()) co_return;
        const QJsonValue id = run->value(QStringLiteral("id"));
        const QJsonValue results = run->value(QStringLiteral("results"));
        const QJsonValue usage = run->value(QStringLiteral("usage"));
        // A field of the wrong type does not stop the push: counts become 0, results an empty
        // object, usage null, and local_id falls back to the id that was asked for. `results` is
        // stored as results_json; pullAs() turns the name back.
        const QJsonObject row{{QStringLiteral("user_id"), userId},
                              {QStringLiteral("local_id"), id.isDouble() ? id.toDouble() : double(runId)},
                              {QStringLiteral("run_at"), runAt},
                              {QStringLiteral("emails_scanned"), countOf(*run, "emails_scanned")},
                              {QStringLiteral("interviews"), countOf(*run, "interviews")},
                              {QStringLiteral("job_listings"), countOf(*run, "job_listings")},
                              {QStringLiteral("rejections"), countOf(*run, "rejections")},
                              {QStringLiteral("irrelevant"), countOf(*run, "irrelevant")},
                              {QStringLiteral("results_json"), results.isObject() ? results : QJsonObject()},
                              {QStringLiteral("usage"), usage.isObject() ? usage : QJsonValue(QJsonValue::Null)}};
        co_await m_cloud->upsert(scanRuns, row, QStringLiteral("user_id,run_at"));
    } catch (const std::exception&) {
    }
}

QCoro::Task<void> SyncService::pushFlag(QString uid, QString flag) {
    const std::optional<QString> userId = signedInUserId();
    if (!userId) co_return;
    co_await pushFlagAs(*userId, uid, flag);
}

// Takes no witness, since the clock and the table are used before the only suspension and nothing
// of the service afterwards.
QCoro::Task<void> SyncService::pushFlagAs(QString userId, QString uid, QString flag) {
    try {
        // flagged_at is the time of this push, also when pushAll() sends a flag that was set
        // earlier.
        const QJsonObject row{{QStringLiteral("user_id"), userId},
                              {QStringLiteral("uid"), uid},
                              {QStringLiteral("flag"), flag},
                              {QStringLiteral("flagged_at"), pushTimestamp(m_clock())}};
        co_await m_cloud->upsert(emailFlags, row, QStringLiteral("user_id,uid"));
    } catch (const std::exception&) {
    }
}

QCoro::Task<void> SyncService::deleteFlag(QString uid) {
    const std::optional<QString> userId = signedInUserId();
    if (!userId) co_return;
    try {
        const QList<TableFilter> filters{{QStringLiteral("user_id"), *userId}, {QStringLiteral("uid"), uid}};
        co_await m_cloud->remove(emailFlags, filters);
    } catch (const std::exception&) {
    }
}

QCoro::Task<void> SyncService::pushCorrection(QString correctCategory, QString originalCategory, QString sender,
                                              QString subject, QString uid) {
    const std::optional<QString> userId = signedInUserId();
    if (!userId) co_return;
    co_await pushCorrectionAs(*userId, correctCategory, originalCategory, sender, subject, uid);
}

QCoro::Task<void> SyncService::pushCorrectionAs(QString userId, QString correctCategory, QString originalCategory,
                                                QString sender, QString subject, QString uid) {
    try {
        const QJsonObject row{{QStringLiteral("user_id"), userId},
                              {QStringLiteral("uid"), uid},
                              {QStringLiteral("subject"), subject},
                              {QStringLiteral("sender"), sender},
                              {QStringLiteral("original_category"), originalCategory},
                              {QStringLiteral("correct_category"), correctCategory},
                              {QStringLiteral("corrected_at"), pushTimestamp(m_clock())}};
        // Keyed like the flags: correcting the same uid again overwrites the earlier row instead
        // of adding a second.
        co_await m_cloud->upsert(corrections, row, QStringLiteral("user_id,uid"));
    } catch (const std::exception&) {
    }
}

QCoro::Task<void> SyncService::deleteCorrection(QString uid) {
    const std::optional<QString> userId = signedInUserId();
    if (!userId) co_return;
    try {
        const QList<TableFilter> filters{{QStringLiteral("user_id"), *userId}, {QStringLiteral("uid"), uid}};
        co_await m_cloud->remove(corrections, filters);
    } catch (const std::exception&) {
    }
}

// The user is looked up once, so the rows go to the account signed in at the start. A failed
// upsert is swallowed in the ...As method and the loop goes on; a failed read from the backend
// ends the rest, so if getEmailFlags() throws, no corrections are sent.
QCoro::Task<void> SyncService::pushAll() {
    const std::optional<QString> userId = signedInUserId();
    if (!userId) co_return;
    const LifetimeGuard::Witness alive = m_lifetime.witness();
    try {
        // Only the ids of this list are used: pushScanRunAs() fetches each run again in its raw
        // form.
        const QList<ScanRun> history = co_await m_api.getHistory(500);
        if (!alive) co_return;
        for (const ScanRun& run : history) {
            co_await pushScanRunAs(*userId, run.id);
            // Needed although pushScanRunAs() checks too: it returns in the same way whether it
            // pushed or found the service gone.
            if (!alive) co_return;
        }
        const QMap<QString, QString> flags = co_await m_api.getEmailFlags();
        if (!alive) co_return;
        for (auto it = flags.cbegin(); it != flags.cend(); ++it) {
            co_await pushFlagAs(*userId, it.key(), it.value());
            if (!alive) co_return;
        }
        const QList<QJsonObject> correctionRows = co_await m_api.getCorrectionsRaw();
        if (!alive) co_return;
        for (const QJsonObject& correction : correctionRows) {
            co_await pushCorrectionAs(*userId, textOrEmpty(correction, "correct_category"),
                                      textOrEmpty(correction, "original_category"), textOrEmpty(correction, "sender"),
                                      textOrEmpty(correction, "subject"), textOrEmpty(correction, "uid"));
            if (!alive) co_return;
        }
    } catch (const std::exception&) {
    }
}

QCoro::Task<void> SyncService::pullAndMerge() {
    const std::optional<QString> userId = signedInUserId();
    if (!userId) co_return;
    co_await pullAs(*userId);
}

QCoro::Task<void> SyncService::pullAs(QString userId) {
    const QList<TableFilter> mine{{QStringLiteral("user_id"), userId}};
    const TableSelect runQuery{scanRuns, QStringLiteral("*"), mine, TableOrder{QStringLiteral("run_at")}, {}};
    const TableSelect flagQuery{emailFlags, QStringLiteral("*"), mine, {}, {}};
    const TableSelect correctionQuery{corrections, QStringLiteral("*"), mine, {}, {}};
    const LifetimeGuard::Witness alive = m_lifetime.witness();
    const QJsonArray runRows = co_await m_cloud->select(runQuery);
    if (!alive) co_return;
    const QJsonArray flagRows = co_await m_cloud->select(flagQuery);
    if (!alive) co_return;
    const QJsonArray correctionRows = co_await m_cloud->select(correctionQuery);
    if (!alive) co_return;

    QJsonArray runs;
    for (const QJsonValue& value : runRows) {
        // Undoes the push's renaming. A value that is no object becomes an empty record, gets
        // empty results and still goes to the import.
        QJsonObject record = value.toObject();
        const QJsonValue results = record.take(QStringLiteral("results_json"));
        record.insert(QStringLiteral("results"), results.isObject() ? results : QJsonObject());
        runs.append(record);
    }
    // One unusable row is left out and named, never a reason to keep all the others from this computer.
    QStringList skipped;
    QMap<QString, QString> flags;
    // i counts from 0 in the order received, so a logged row 0 is the first row. Should a uid
    // occur twice, the later row wins, because insert() replaces.
    for (qsizetype i = 0; i < flagRows.size(); ++i) {
        const QJsonObject row = flagRows[i].toObject();
        const QJsonValue uid = row.value(QStringLiteral("uid")), flag = row.value(QStringLiteral("flag"));
        if (uid.isString() && flag.isString())
            flags.insert(uid.toString(), flag.toString());
        else
            skipped << QStringLiteral("email_flags row %1: uid or flag is not text").arg(i);
    }
    // Rows refused above and rows reported by the import share one list, those from above first.
    // With 14 entries the log says 14 and names the first ten. Only locals are used after this
    // suspension, so no witness check follows.
    skipped += co_await m_api.syncImport(runs, flags, correctionRows);
    if (!skipped.isEmpty())
        appLog(QStringLiteral("[SyncService] %1 cloud row(s) left out: %2")
                   .arg(skipped.size())
                   .arg(skipped.mid(0, kSkippedShown).join(QStringLiteral("; "))));
}
