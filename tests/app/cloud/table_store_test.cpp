// The table interface: one body of tests run against both implementations (PostgREST through the
// cloud emulator as a signed-in user, and the local SQLite store), then what only the cloud has:
// row-level security between users, expired tokens, refusals and gateway pages, request shapes.
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTest>
#include <QUrlQuery>
#include <algorithm>
#include <memory>

#include "backend_process.h"
#include "cloud_test_support.h"
#include "coro_test.h"
#include "fake_http_server.h"
#include "services/cloud/cloud_errors.h"
#include "services/cloud/local_tables.h"
#include "services/cloud/postgrest_tables.h"

using namespace std::chrono_literals;

namespace {

const QString redirect = QStringLiteral("http://localhost:8765/auth/callback");

QStringList valuesOf(const QJsonArray& rows, const QString& column) {
    QStringList values;
    for (const QJsonValue& row : rows) values.append(row.toObject().value(column).toVariant().toString());
    return values;
}

QDateTime timeOf(const QJsonValue& value) {
    return QDateTime::fromString(value.toString(), Qt::ISODateWithMs);
}

// The status and code of the failure a task ends with, "none" when it succeeds.
template <typename T>
QString refusalOf(QCoro::Task<T>&& task) {
    try {
        awaitTask(std::move(task));
    } catch (const TableException& error) {
        return QStringLiteral("%1 %2").arg(error.status()).arg(error.code());
    } catch (const std::exception& error) {
        return QStringLiteral("unexpected: ") + displayTextOf(error);
    }
    return QStringLiteral("none");
}

// A read's answer with the Content-Range PostgREST gives it.
FakeResponse rangedRows(const QJsonArray& rows, qint64 first) {
    const QByteArray body = QJsonDocument(rows).toJson(QJsonDocument::Compact);
    const QByteArray range = rows.isEmpty()
                                 ? QByteArray("*/*")
                                 : QByteArray::number(first) + '-' + QByteArray::number(first + rows.size() - 1) + "/*";
    FakeResponse response;
    response.raw = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Range: " + range +
                   "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    return response;
}

// The value of a query key in a request target.
qint64 queryNumber(const QByteArray& target, const QString& key, qint64 absent) {
    const QUrlQuery query(QUrl(QString::fromLatin1(target)).query());
    return query.hasQueryItem(key) ? query.queryItemValue(key).toLongLong() : absent;
}

}  // namespace

// The behaviour both implementations share.
class TableContract : public QObject {
    Q_OBJECT

protected:
    virtual TableStore& store() = 0;
    virtual QString userId() const = 0;

    QJsonObject job(const QString& key, QJsonObject extra = {}) {
        extra.insert(QStringLiteral("user_id"), userId());
        extra.insert(QStringLiteral("dedupe_key"), key);
        if (!extra.contains(QStringLiteral("source"))) extra.insert(QStringLiteral("source"), QStringLiteral("adzuna"));
        return extra;
    }
    QJsonObject insertJob(const QString& key, const QJsonObject& extra = {}) {
        return awaitTask(store().insert(QStringLiteral("scout_jobs"), job(key, extra)));
    }
    QJsonArray jobs(TableSelect query = {}) {
        query.table = QStringLiteral("scout_jobs");
        query.filters.prepend({QStringLiteral("user_id"), userId()});
        return awaitTask(store().select(query));
    }
    QList<TableFilter> byId(const QJsonObject& row) const {
        return {{QStringLiteral("id"), row.value(QStringLiteral("id"))}};
    }

private Q_SLOTS:
    void init() {
        const QList<TableFilter> mine{{QStringLiteral("user_id"), userId()}};
        for (const char* table : {"scout_feedback", "scout_scores", "scout_jobs", "scout_runs"})
            awaitTask(store().remove(QString::fromLatin1(table), mine));
    }

    void insertYieldsStoredRow() {
        const QJsonObject run =
            awaitTask(store().insert(QStringLiteral("scout_runs"), {{"user_id", userId()}, {"status", "running"}}));
        QVERIFY(run.value("id").toDouble() > 0);
        QCOMPARE(run.value("user_id").toString(), userId());
        QCOMPARE(run.value("status").toString(), QStringLiteral("running"));
        QCOMPARE(run.value("raw_count").toDouble(), 0.0);
        QVERIFY(run.value("error").isNull());
        QVERIFY(timeOf(run.value("started_at")).isValid());
        QVERIFY(run.value("finished_at").isNull());
    }

    void runsKeepTheirModelUsage() {
        const QJsonObject run =
            awaitTask(store().insert(QStringLiteral("scout_runs"), {{"user_id", userId()}, {"status", "running"}}));
        QCOMPARE(run.value("cache_write_tokens").toInteger(-1), 0);
        QCOMPARE(run.value("model_calls").toInteger(-1), 0);
        const QJsonObject usage{{"input_tokens", 1200},
                                {"cached_tokens", 3400},
                                {"cache_write_tokens", 5600},
                                {"output_tokens", 78},
                                {"model_calls", 9}};
        awaitTask(store().update(QStringLiteral("scout_runs"), usage, byId(run)));
        TableSelect query{QStringLiteral("scout_runs"), QStringLiteral("*"), byId(run), std::nullopt, std::nullopt};
        const QJsonArray rows = awaitTask(store().select(query));
        QCOMPARE(rows.size(), 1);
        for (auto it = usage.begin(); it != usage.end(); ++it)
            QCOMPARE(rows[0].toObject().value(it.key()).toInteger(-1), it.value().toInteger());
    }

    void valuesRoundTrip() {
        const QJsonObject raw{{"a", QJsonArray{1, "x", QJsonObject{{"b", QJsonValue::Null}}}}};
        const QJsonObject stored = insertJob("k1", {{"title", "Ünïcode — Engineer"},
                                                    {"is_remote", true},
                                                    {"salary_min", 85000.5},
                                                    {"salary_max", QJsonValue::Null},
                                                    {"raw", raw},
                                                    {"posted_at", "2026-03-01T09:15:02.417+00:00"},
                                                    {"description", "C++ & Qt; 100% + more\n\"quoted\""}});
        const QJsonObject read = jobs().first().toObject();
        for (const QJsonObject& row : {stored, read}) {
            QCOMPARE(row.value("id"), stored.value("id"));
            QCOMPARE(row.value("title").toString(), QStringLiteral("Ünïcode — Engineer"));
            QCOMPARE(row.value("is_remote"), QJsonValue(true));
            QCOMPARE(row.value("salary_min").toDouble(), 85000.5);
            QVERIFY(row.value("salary_max").isNull());
            QCOMPARE(row.value("raw").toObject(), raw);
            QCOMPARE(timeOf(row.value("posted_at")),
                     QDateTime::fromString("2026-03-01T09:15:02.417Z", Qt::ISODateWithMs));
            QCOMPARE(row.value("description").toString(), QStringLiteral("C++ & Qt; 100% + more\n\"quoted\""));
            QCOMPARE(row.value("status").toString(), QStringLiteral("raw"));
            QVERIFY(timeOf(row.value("first_seen_at")).isValid());
        }
    }

    void filtersOrderAndLimit() {
        insertJob("k1", {{"status", "candidate"}, {"posted_at", "2026-01-01T00:00:00+00:00"}});
        insertJob("k2", {{"status", "candidate"}, {"posted_at", "2026-03-01T00:00:00+00:00"}, {"is_remote", true}});
        insertJob("k3", {{"status", "candidate"}});
        insertJob("k4", {{"status", "rejected"}, {"posted_at", "2026-02-01T00:00:00+00:00"}});
        insertJob("a+b c&d=e,(f)", {{"status", "rejected"}});
        TableSelect candidates;
        candidates.filters = {{"status", "candidate"}};
        candidates.order = TableOrder{"posted_at"};
        QCOMPARE(valuesOf(jobs(candidates), "dedupe_key"), (QStringList{"k2", "k1", "k3"}));
        candidates.order->nullsLast = false;
        QCOMPARE(valuesOf(jobs(candidates), "dedupe_key"), (QStringList{"k3", "k2", "k1"}));
        candidates.order = TableOrder{"posted_at", true, true};
        candidates.limit = 2;
        QCOMPARE(valuesOf(jobs(candidates), "dedupe_key"), (QStringList{"k2", "k1"}));

        TableSelect remote;
        remote.filters = {{"is_remote", true}, {"status", "candidate"}};
        QCOMPARE(valuesOf(jobs(remote), "dedupe_key"), QStringList{"k2"});
        TableSelect special;
        special.filters = {{"dedupe_key", "a+b c&d=e,(f)"}};
        QCOMPARE(valuesOf(jobs(special), "dedupe_key"), QStringList{"a+b c&d=e,(f)"});

        TableSelect narrow;
        narrow.columns = QStringLiteral("dedupe_key, status");
        narrow.filters = {{"dedupe_key", "k4"}};
        const QJsonObject row = jobs(narrow).first().toObject();
        QCOMPARE(row.keys(), (QStringList{"dedupe_key", "status"}));
    }

    void embeddedScore() {
        const QJsonObject scored =
            insertJob("scored", {{"status", "scored"}, {"first_seen_at", "2026-01-02T00:00:00Z"}});
        insertJob("bare", {{"status", "scored"}, {"first_seen_at", "2026-01-01T00:00:00Z"}});
        const QJsonObject run =
            awaitTask(store().insert(QStringLiteral("scout_runs"), {{"user_id", userId()}, {"status", "ok"}}));
        awaitTask(store().insert(QStringLiteral("scout_scores"), {{"user_id", userId()},
                                                                  {"job_id", scored.value("id")},
                                                                  {"run_id", run.value("id")},
                                                                  {"score", 87},
                                                                  {"verdict", "strong"},
                                                                  {"reasons", QJsonArray{"fits", "pays"}}}));
        TableSelect query;
        query.columns = QStringLiteral("*, scout_scores(*)");
        query.filters = {{"status", "scored"}};
        query.order = TableOrder{"first_seen_at"};
        query.limit = 100;
        const QJsonArray rows = jobs(query);
        QCOMPARE(valuesOf(rows, "dedupe_key"), (QStringList{"scored", "bare"}));
        const std::optional<QJsonObject> score = TableRows::embeddedOne(rows[0].toObject(), "scout_scores");
        QVERIFY(score.has_value());
        QCOMPARE(score->value("score").toDouble(), 87.0);
        QCOMPARE(score->value("run_id"), run.value("id"));
        QCOMPARE(score->value("reasons").toArray(), (QJsonArray{"fits", "pays"}));
        QCOMPARE(score->value("red_flags").toArray(), QJsonArray());
        QCOMPARE(rows[0].toObject().value("title").toString(), QString());
        QVERIFY(!TableRows::embeddedOne(rows[1].toObject(), "scout_scores"));
    }

    void upsertMergesOnConflictTarget() {
        const std::optional<QJsonObject> first =
            awaitTask(store().upsert("scout_jobs", job("same", {{"title", "First"}}), "user_id,dedupe_key", true));
        const std::optional<QJsonObject> second =
            awaitTask(store().upsert("scout_jobs", job("same", {{"title", "Second"}}), "user_id,dedupe_key", true));
        QVERIFY(first && second);
        QCOMPARE(second->value("id"), first->value("id"));
        QCOMPARE(second->value("title").toString(), QStringLiteral("Second"));
        QCOMPARE(awaitTask(store().upsert("scout_jobs", job("same", {{"title", "Third"}}), "user_id,dedupe_key")),
                 std::nullopt);
        QCOMPARE(valuesOf(jobs(), "title"), QStringList{"Third"});

        const QJsonObject score{
            {"user_id", userId()}, {"job_id", first->value("id")}, {"score", 40}, {"verdict", "weak"}};
        const auto firstScore = awaitTask(store().upsert("scout_scores", score, "job_id", true));
        QJsonObject better = score;
        better.insert("score", 90);
        const auto secondScore = awaitTask(store().upsert("scout_scores", better, "job_id", true));
        QCOMPARE(secondScore->value("id"), firstScore->value("id"));
        QCOMPARE(secondScore->value("score").toDouble(), 90.0);
    }

    void singleRow() {
        const QJsonObject stored = insertJob("one");
        insertJob("two");
        TableSelect one{"scout_jobs", "*", byId(stored), {}, {}};
        QCOMPARE(awaitTask(store().selectSingle(one)).value("dedupe_key").toString(), QStringLiteral("one"));
        TableSelect none{"scout_jobs", "id", {{"dedupe_key", "missing"}}, {}, {}};
        QCOMPARE(refusalOf(store().selectSingle(none)), QStringLiteral("406 PGRST116"));
        TableSelect both{"scout_jobs", "id", {{"user_id", userId()}}, {}, {}};
        QCOMPARE(refusalOf(store().selectSingle(both)), QStringLiteral("406 PGRST116"));
    }

    void updateAndRemove() {
        const QJsonObject target = insertJob("target", {{"status", "scored"}});
        insertJob("other", {{"status", "scored"}});
        const QJsonArray changed = awaitTask(store().update(
            "scout_jobs", {{"status", "digested"}, {"digested_at", "2026-03-02T10:00:00.000+00:00"}}, byId(target)));
        QCOMPARE(changed.size(), 1);
        QCOMPARE(changed[0].toObject().value("status").toString(), QStringLiteral("digested"));
        QCOMPARE(timeOf(changed[0].toObject().value("digested_at")),
                 QDateTime::fromString("2026-03-02T10:00:00Z", Qt::ISODate));
        TableSelect scored;
        scored.filters = {{"status", "scored"}};
        QCOMPARE(valuesOf(jobs(scored), "dedupe_key"), QStringList{"other"});
        QCOMPARE(awaitTask(store().update("scout_jobs", {{"status", "x"}}, {{"id", 999999999}})).size(), 0);

        awaitTask(store().insert(
            "scout_scores", {{"user_id", userId()}, {"job_id", target.value("id")}, {"score", 1}, {"verdict", "v"}}));
        awaitTask(store().insert("scout_feedback",
                                 {{"user_id", userId()}, {"job_id", target.value("id")}, {"action", "applied"}}));
        awaitTask(store().remove("scout_jobs", byId(target)));
        QCOMPARE(valuesOf(jobs(), "dedupe_key"), QStringList{"other"});
        // A job's score and feedback go with it.
        TableSelect scores{"scout_scores", "*", {{"job_id", target.value("id")}}, {}, {}};
        QCOMPARE(awaitTask(store().select(scores)).size(), 0);
        TableSelect feedback{"scout_feedback", "*", {{"job_id", target.value("id")}}, {}, {}};
        QCOMPARE(awaitTask(store().select(feedback)).size(), 0);
    }

    void refusals() {
        insertJob("dup");
        QCOMPARE(refusalOf(store().insert("scout_jobs", job("dup"))), QStringLiteral("409 23505"));
        QCOMPARE(refusalOf(store().insert("scout_jobs", job("x", {{"no_such_column", 1}}))),
                 QStringLiteral("400 PGRST204"));
        QCOMPARE(refusalOf(store().insert("no_such_table", {{"a", 1}})), QStringLiteral("404 42P01"));
        QCOMPARE(refusalOf(store().upsert("scout_jobs", job("y"), "title", false)), QStringLiteral("400 42P10"));
        TableSelect badColumn{"scout_jobs", "nope", {}, {}, {}};
        QCOMPARE(refusalOf(store().select(badColumn)), QStringLiteral("400 42703"));
        QCOMPARE(refusalOf(store().insert("scout_jobs", {{"user_id", userId()}, {"dedupe_key", "no source"}})),
                 QStringLiteral("400 23502"));
    }
};

// PostgREST through the emulator, signed in as a fresh user.
class PostgrestContractTest : public TableContract {
    Q_OBJECT

public:
    explicit PostgrestContractTest(EmulatorStack& stack) : m_stack(stack) {}

protected:
    TableStore& store() override { return *m_tables; }
    QString userId() const override { return m_machine->auth.currentUser()->id; }

private Q_SLOTS:
    void initTestCase() {
        m_machine = std::make_unique<CloudMachine>(m_stack.config(), m_places.service, m_places.settingsFile());
        awaitTask(m_machine->auth.signUp(uniqueEmail(), "correct horse", redirect));
        m_tables = std::make_unique<PostgrestTables>(m_machine->auth);
    }

private:
    EmulatorStack& m_stack;
    MachinePlaces m_places;
    std::unique_ptr<CloudMachine> m_machine;
    std::unique_ptr<PostgrestTables> m_tables;
};

// The local SQLite store of local mode.
class LocalContractTest : public TableContract {
    Q_OBJECT

protected:
    TableStore& store() override { return *m_tables; }
    QString userId() const override { return m_tables->userId(); }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(m_folder.isValid());
        m_tables = std::make_unique<LocalTables>(m_folder.filePath("nested/scout.sqlite"));
    }

    void rowsSurviveReopening() {
        const QJsonObject stored = insertJob("kept", {{"raw", QJsonObject{{"k", "v"}}}});
        m_tables.reset();
        m_tables = std::make_unique<LocalTables>(m_folder.filePath("nested/scout.sqlite"));
        const QJsonArray rows = jobs();
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows[0].toObject(), stored);
    }

    void anOlderFileGainsTheRunUsageColumnsAndKeepsItsRuns() {
        const QString path = m_folder.filePath("older/scout.sqlite");
        QDir().mkpath(QFileInfo(path).absolutePath());
        {
            QSqlDatabase old = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("older-file"));
            old.setDatabaseName(path);
            QVERIFY(old.open());
            QSqlQuery query(old);
            // scout_runs as the first release made it.
            QVERIFY(
                query.exec("CREATE TABLE scout_runs (id INTEGER PRIMARY KEY AUTOINCREMENT, user_id TEXT NOT NULL,"
                           " status TEXT NOT NULL DEFAULT 'running', started_at TEXT NOT NULL DEFAULT 'then',"
                           " finished_at TEXT, raw_count INTEGER NOT NULL DEFAULT 0,"
                           " new_count INTEGER NOT NULL DEFAULT 0, candidate_count INTEGER NOT NULL DEFAULT 0,"
                           " scored_count INTEGER NOT NULL DEFAULT 0, input_tokens INTEGER NOT NULL DEFAULT 0,"
                           " cached_tokens INTEGER NOT NULL DEFAULT 0, output_tokens INTEGER NOT NULL DEFAULT 0,"
                           " error TEXT)"));
            QVERIFY(query.exec("INSERT INTO scout_runs (user_id, status, input_tokens) VALUES ('local', 'ok', 321)"));
            old.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("older-file"));

        for (int opening = 0; opening < 2; ++opening) {
            LocalTables tables(path);
            TableSelect query{QStringLiteral("scout_runs"), QStringLiteral("*"), {}, std::nullopt, std::nullopt};
            const QJsonArray rows = awaitTask(tables.select(query));
            QCOMPARE(rows.size(), 1);
            QCOMPARE(rows[0]["input_tokens"].toInteger(), 321);
            // Opened again, the file keeps what was written after the columns were added.
            QCOMPARE(rows[0]["model_calls"].toInteger(-1), opening == 0 ? 0 : 4);
            QCOMPARE(rows[0]["cache_write_tokens"].toInteger(-1), 0);
            const QList<TableFilter> first{{QStringLiteral("id"), rows[0]["id"]}};
            awaitTask(tables.update(QStringLiteral("scout_runs"), {{"model_calls", 4 + opening}}, first));
            QCOMPARE(awaitTask(tables.select(query)).at(0).toObject().value("model_calls").toInteger(), 4 + opening);
        }
    }

    void rowsWithoutUserBelongToLocalProfile() {
        const QJsonObject run = awaitTask(m_tables->insert("scout_runs", {{"status", "running"}}));
        QCOMPARE(run.value("user_id").toString(), QString::fromLatin1(LocalTables::localUserId));
    }

private:
    QTemporaryDir m_folder;
    std::unique_ptr<LocalTables> m_tables;
};

struct SignedIn {
    MachinePlaces places;
    std::unique_ptr<CloudMachine> machine;
    std::unique_ptr<PostgrestTables> tables;
    QString id() const { return machine->auth.currentUser()->id; }
};

std::unique_ptr<SignedIn> signIn(const CloudConfig& config, CloudAuthTiming timing = {},
                                 CloudAuth::Clock clock = &QDateTime::currentDateTimeUtc) {
    auto user = std::make_unique<SignedIn>();
    user->machine = std::make_unique<CloudMachine>(config, user->places.service, user->places.settingsFile(), timing,
                                                   std::move(clock));
    awaitTask(user->machine->auth.signUp(uniqueEmail(), "correct horse", redirect));
    user->tables = std::make_unique<PostgrestTables>(user->machine->auth);
    return user;
}

// What only the cloud implementation meets.
class PostgrestOnlyTest : public QObject {
    Q_OBJECT

public:
    explicit PostgrestOnlyTest(EmulatorStack& stack) : m_stack(stack) {}

private:
    EmulatorStack& m_stack;

private Q_SLOTS:
    void rowLevelSecurity() {
        auto a = signIn(m_stack.config());
        auto b = signIn(m_stack.config());
        const QJsonObject mine = awaitTask(
            a->tables->insert("scout_jobs", {{"user_id", a->id()}, {"dedupe_key", "a1"}, {"source", "adzuna"}}));
        awaitTask(a->tables->upsert("email_flags", {{"user_id", a->id()}, {"uid", "u1"}, {"flag", "applied"}},
                                    "user_id,uid"));
        const QList<TableFilter> itsId{{"id", mine.value("id")}};
        // B sees, changes and deletes nothing of A's, and cannot write rows in A's name.
        QCOMPARE(awaitTask(b->tables->select({"scout_jobs", "*", {}, {}, {}})).size(), 0);
        QCOMPARE(awaitTask(b->tables->select({"email_flags", "*", {}, {}, {}})).size(), 0);
        QCOMPARE(refusalOf(b->tables->selectSingle({"scout_jobs", "*", itsId, {}, {}})),
                 QStringLiteral("406 PGRST116"));
        QCOMPARE(awaitTask(b->tables->update("scout_jobs", {{"title", "stolen"}}, itsId)).size(), 0);
        awaitTask(b->tables->remove("scout_jobs", itsId));
        QCOMPARE(refusalOf(b->tables->insert("scout_jobs",
                                             {{"user_id", a->id()}, {"dedupe_key", "b1"}, {"source", "adzuna"}})),
                 QStringLiteral("403 42501"));
        QCOMPARE(refusalOf(b->tables->upsert("email_flags", {{"user_id", a->id()}, {"uid", "u1"}, {"flag", "x"}},
                                             "user_id,uid")),
                 QStringLiteral("403 42501"));
        const QJsonObject still = awaitTask(a->tables->selectSingle({"scout_jobs", "*", itsId, {}, {}}));
        QCOMPARE(still.value("title").toString(), QString());
        QCOMPARE(valuesOf(awaitTask(a->tables->select({"email_flags", "*", {}, {}, {}})), "flag"),
                 QStringList{"applied"});
    }

    // The service answers at most its max-rows per read (5 here, 1,000 on the hosted service):
    // every read pages past it, in the asked order, up to the asked limit.
    void listsPastTheServiceCapAreReadWhole() {
        EmulatorStack capped({QStringLiteral("--max-rows"), QStringLiteral("5")});
        QVERIFY2(capped.isRunning(), qPrintable(capped.failure()));
        auto a = signIn(capped.config());
        QStringList keys;
        for (int i = 0; i < 12; ++i) {
            const QString key = QStringLiteral("job-%1").arg(i, 2, 10, QLatin1Char('0'));
            const QString seen = QStringLiteral("2026-03-01T09:%1:00+00:00").arg(i, 2, 10, QLatin1Char('0'));
            awaitTask(a->tables->insert("scout_jobs", {{"user_id", a->id()},
                                                       {"dedupe_key", key},
                                                       {"source", "adzuna"},
                                                       {"status", i % 3 == 0 ? "scored" : "candidate"},
                                                       {"first_seen_at", seen}}));
            keys.append(key);
        }
        const QList<TableFilter> mine{{"user_id", a->id()}};
        QCOMPARE(valuesOf(awaitTask(a->tables->select({"scout_jobs", "dedupe_key", mine, {}, {}})), "dedupe_key"),
                 keys);
        QStringList newestFirst = keys;
        std::reverse(newestFirst.begin(), newestFirst.end());
        const TableOrder byTime{"first_seen_at"};
        QCOMPARE(valuesOf(awaitTask(a->tables->select({"scout_jobs", "dedupe_key", mine, byTime, {}})), "dedupe_key"),
                 newestFirst);
        QCOMPARE(valuesOf(awaitTask(a->tables->select({"scout_jobs", "dedupe_key", mine, byTime, 7})), "dedupe_key"),
                 newestFirst.mid(0, 7));
        const QList<TableFilter> candidates{{"user_id", a->id()}, {"status", "candidate"}};
        QCOMPARE(awaitTask(a->tables->select({"scout_jobs", "id", candidates, {}, {}})).size(), 8);
    }

    void signedOutIsAnonymous() {
        auto a = signIn(m_stack.config());
        awaitTask(a->machine->auth.signOut());
        QCOMPARE(refusalOf(a->tables->select({"scout_jobs", "*", {}, {}, {}})), QStringLiteral("401 42501"));
    }

    void expiredTokenIsRefreshedOnce() {
        EmulatorStack shortLived({QStringLiteral("--access-token-ttl"), QStringLiteral("2")});
        QVERIFY2(shortLived.isRunning(), qPrintable(shortLived.failure()));
        // This machine's clock is an hour behind: it believes the token is still fresh.
        auto user =
            signIn(shortLived.config(), {0s, 1h}, [] { return QDateTime::currentDateTimeUtc().addSecs(-3600); });
        const QString before = user->machine->auth.currentSession()->accessToken;
        QTest::qWait(3500);
        QCOMPARE(awaitTask(user->tables->select({"scout_jobs", "*", {}, {}, {}})).size(), 0);
        QVERIFY(user->machine->auth.currentSession()->accessToken != before);
        int refreshed = 0;
        for (const AuthState& state : user->machine->events) refreshed += state.event == AuthEvent::TokenRefreshed;
        QCOMPARE(refreshed, 1);
    }

    void persistentRejectionIsRetriedOnlyOnce() {
        const QByteArray sessionJson = R"({"access_token":"t","refresh_token":"r","expires_in":3600,)"
                                       R"("user":{"id":"8f1c2a57-0000-4000-8000-000000000009"}})";
        int restCalls = 0, refreshCalls = 0;
        FakeHttpServer fake([&](const FakeRequest& request) {
            if (request.target.startsWith("/auth/v1/token")) {
                refreshCalls += request.target.contains("refresh_token");
                return FakeResponse::json(200, sessionJson);
            }
            ++restCalls;
            return FakeResponse::json(401, R"({"code":"PGRST303","details":null,"hint":null,"message":"JWT expired"})");
        });
        MachinePlaces places;
        CloudMachine machine(CloudConfig{fake.url(), "key"}, places.service, places.settingsFile());
        awaitTask(machine.auth.signInWithPassword("a@b.test", "secret1"));
        PostgrestTables tables(machine.auth);
        QCOMPARE(refusalOf(tables.select({"scout_jobs", "*", {}, {}, {}})), QStringLiteral("401 PGRST303"));
        QCOMPARE(restCalls, 2);
        QCOMPARE(refreshCalls, 1);
    }

    void requestShapes() {
        FakeHttpServer fake([](const FakeRequest& request) {
            if (request.method == "GET" && request.headers.value("accept").contains("vnd.pgrst.object"))
                return FakeResponse::json(200, R"({"id":1})");
            if (request.method == "GET") return FakeResponse::json(200, "[]");
            return FakeResponse::json(201, R"([{"id":1}])");
        });
        MachinePlaces places;
        CloudMachine machine(CloudConfig{fake.url(), "key"}, places.service, places.settingsFile());
        PostgrestTables tables(machine.auth);
        awaitTask(tables.select({"scout_jobs",
                                 "*, scout_scores(*)",
                                 {{"user_id", "u"}, {"posted_at", "2026-03-01T09:15:02+00:00"}},
                                 TableOrder{"first_seen_at"},
                                 100}));
        awaitTask(tables.selectSingle({"scout_jobs", "id", {{"id", 42}, {"is_remote", false}}, {}, 1}));
        awaitTask(tables.upsert("email_flags", {{"uid", "x"}}, "user_id,uid"));
        awaitTask(tables.upsert("scout_scores", {{"job_id", 1}}, "job_id", true));
        awaitTask(tables.insert("scout_runs", {{"status", "running"}}));
        awaitTask(tables.update("scout_jobs", {{"status", "scored"}}, {{"id", 7}}));
        awaitTask(tables.remove("email_flags", {{"user_id", "u"}, {"uid", "a b"}}));
        const QList<FakeRequest>& sent = fake.requests();
        QCOMPARE(sent.size(), 7);
        QCOMPARE(sent[0].target, QByteArray("/rest/v1/scout_jobs?select=*%2Cscout_scores(*)&user_id=eq.u"
                                            "&posted_at=eq.2026-03-01T09%3A15%3A02%2B00%3A00"
                                            "&order=first_seen_at.desc.nullslast%2Cid.asc&limit=100"));
        QCOMPARE(sent[0].headers.value("apikey"), QByteArray("key"));
        QCOMPARE(sent[0].headers.value("authorization"), QByteArray("Bearer key"));  // signed out: the project key
        QCOMPARE(sent[1].target, QByteArray("/rest/v1/scout_jobs?select=id&id=eq.42&is_remote=eq.false&limit=1"));
        QCOMPARE(sent[1].headers.value("accept"), QByteArray("application/vnd.pgrst.object+json"));
        QCOMPARE(sent[2].method, QByteArray("POST"));
        QCOMPARE(sent[2].target, QByteArray("/rest/v1/email_flags?on_conflict=user_id%2Cuid"));
        QCOMPARE(sent[2].headers.value("prefer"), QByteArray("resolution=merge-duplicates"));
        QCOMPARE(QJsonDocument::fromJson(sent[2].body).object(), (QJsonObject{{"uid", "x"}}));
        QCOMPARE(sent[3].target, QByteArray("/rest/v1/scout_scores?on_conflict=job_id&select=*"));
        QCOMPARE(sent[3].headers.value("prefer"), QByteArray("resolution=merge-duplicates,return=representation"));
        QCOMPARE(sent[4].headers.value("prefer"), QByteArray("return=representation"));
        QCOMPARE(sent[5].method, QByteArray("PATCH"));
        QCOMPARE(sent[5].target, QByteArray("/rest/v1/scout_jobs?select=*&id=eq.7"));
        QCOMPARE(sent[6].method, QByteArray("DELETE"));
        QCOMPARE(sent[6].target, QByteArray("/rest/v1/email_flags?user_id=eq.u&uid=eq.a%20b"));
    }

    void pageRanges_data() {
        QTest::addColumn<QByteArray>("header");
        QTest::addColumn<bool>("present");
        QTest::addColumn<qint64>("first");  // -1: none
        QTest::addColumn<qint64>("total");  // -1: none
        QTest::newRow("page of an open count") << QByteArray("0-999/*") << true << 0LL << -1LL;
        QTest::newRow("page with a count") << QByteArray("1000-1999/2500") << true << 1000LL << 2500LL;
        QTest::newRow("nothing found") << QByteArray("*/*") << true << -1LL << -1LL;
        QTest::newRow("nothing found, counted") << QByteArray("*/0") << true << -1LL << 0LL;
        QTest::newRow("absent") << QByteArray() << false << -1LL << -1LL;
        QTest::newRow("not a range") << QByteArray("bytes") << false << -1LL << -1LL;
        QTest::newRow("negative") << QByteArray("-5-3/-1") << true << -1LL << -1LL;
    }

    void pageRanges() {
        QFETCH(QByteArray, header);
        QFETCH(bool, present);
        QFETCH(qint64, first);
        QFETCH(qint64, total);
        const PostgrestQuery::PageRange range = PostgrestQuery::pageRange(header);
        QCOMPARE(range.present, present);
        QCOMPARE(range.first.value_or(-1), first);
        QCOMPARE(range.total.value_or(-1), total);
    }

    // The service answers 2 rows whatever is asked: the reads go on at the offsets the answers
    // reach, and end at the first page shorter than an earlier one.
    void pagesFollowTheServiceCap() {
        QJsonArray stored;
        for (int i = 1; i <= 5; ++i) stored.append(QJsonObject{{"id", i}});
        FakeHttpServer fake([&stored](const FakeRequest& request) {
            const qint64 offset = queryNumber(request.target, "offset", 0);
            const qint64 limit = std::min<qint64>(queryNumber(request.target, "limit", 1000), 2);
            QJsonArray page;
            for (qint64 i = offset; i < std::min<qint64>(offset + limit, stored.size()); ++i) page.append(stored[i]);
            return rangedRows(page, offset);
        });
        MachinePlaces places;
        CloudMachine machine(CloudConfig{fake.url(), "key"}, places.service, places.settingsFile());
        PostgrestTables tables(machine.auth);
        QCOMPARE(valuesOf(awaitTask(tables.select({"scan_runs", "id", {}, {}, {}})), "id"),
                 (QStringList{"1", "2", "3", "4", "5"}));
        QList<qint64> offsets;
        for (const FakeRequest& request : fake.requests()) offsets.append(queryNumber(request.target, "offset", 0));
        QCOMPARE(offsets, (QList<qint64>{0, 2, 4}));
        QCOMPARE(valuesOf(awaitTask(tables.select({"scan_runs", "id", {}, {}, 3})), "id"),
                 (QStringList{"1", "2", "3"}));
    }

    // A service that answers the same rows whatever offset is asked would be read forever.
    void aPageFromTheWrongOffsetIsRefused() {
        FakeHttpServer fake([](const FakeRequest&) { return rangedRows(QJsonArray{QJsonObject{{"id", 1}}}, 0); });
        MachinePlaces places;
        CloudMachine machine(CloudConfig{fake.url(), "key"}, places.service, places.settingsFile());
        PostgrestTables tables(machine.auth);
        QCOMPARE(refusalOf(tables.select({"scan_runs", "id", {}, {}, {}})),
                 QStringLiteral("unexpected: FormatException: The cloud answered rows from 0 where 1 were asked for"));
        QCOMPARE(fake.requests().size(), 2);
    }

    void answersOfOtherShapes_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("failure");
        QTest::newRow("gateway page")
            << 502 << QByteArray("text/html") << QByteArray("<html><h1>502 Bad Gateway</h1></html>")
            << "PostgrestException(message: Unexpected answer from the cloud (HTTP 502): "
               "<html><h1>502 Bad Gateway</h1></html>, code: null, details: null, hint: null)";
        QTest::newRow("conflict")
            << 409 << QByteArray("application/json")
            << QByteArray(
                   "{\"code\":\"23505\",\"details\":\"Key (uid)=(x) already exists.\","
                   "\"hint\":null,\"message\":\"duplicate key value violates unique constraint k\"}")
            << "PostgrestException(message: duplicate key value violates unique constraint k, "
               "code: 23505, details: Key (uid)=(x) already exists., hint: null)";
        QTest::newRow("singular, newer wording")
            << 406 << QByteArray("application/json")
            << QByteArray(R"({"code":"PGRST116","details":"The result contains 0 rows",)"
                          R"("hint":null,"message":"Cannot coerce the result to a single JSON object"})")
            << "PostgrestException(message: Cannot coerce the result to a single JSON "
               "object, code: PGRST116, details: The result contains 0 rows, hint: null)";
        QTest::newRow("HTML success") << 200 << QByteArray("text/html") << QByteArray("<html>portal</html>")
                                      << "FormatException: Invalid JSON (";
    }

    void answersOfOtherShapes() {
        QFETCH(int, status);
        QFETCH(QByteArray, contentType);
        QFETCH(QByteArray, body);
        QFETCH(QString, failure);
        FakeHttpServer fake([&](const FakeRequest&) { return FakeResponse::text(status, contentType, body); });
        MachinePlaces places;
        CloudMachine machine(CloudConfig{fake.url(), "key"}, places.service, places.settingsFile());
        PostgrestTables tables(machine.auth);
        const QString text = failureOf<AppException>(tables.select({"scout_jobs", "*", {}, {}, {}}));
        QVERIFY2(text == failure || (failure.endsWith(u'(') && text.startsWith(failure)), qPrintable(text));
    }

    void offline() {
        MachinePlaces places;
        CloudMachine machine(CloudConfig{QUrl(QStringLiteral("http://127.0.0.1:%1").arg(freePort())), "key"},
                             places.service, places.settingsFile());
        PostgrestTables tables(machine.auth);
        QVERIFY(failureOf<TransportException>(tables.select({"scout_jobs", "*", {}, {}, {}}))
                    .startsWith("ClientException: "));
    }

    void embeddedRelationOfEitherShape_data() {
        QTest::addColumn<QByteArray>("row");
        QTest::addColumn<int>("score");  // -1: none
        QTest::newRow("object (PostgREST 10+)") << QByteArray(R"({"id":1,"scout_scores":{"score":80}})") << 80;
        QTest::newRow("list of one (PostgREST 9)") << QByteArray(R"({"id":1,"scout_scores":[{"score":70}]})") << 70;
        QTest::newRow("null") << QByteArray(R"({"id":1,"scout_scores":null})") << -1;
        QTest::newRow("empty list") << QByteArray(R"({"id":1,"scout_scores":[]})") << -1;
        QTest::newRow("absent") << QByteArray(R"({"id":1})") << -1;
        QTest::newRow("list of a scalar") << QByteArray(R"({"id":1,"scout_scores":[3]})") << -1;
    }

    void embeddedRelationOfEitherShape() {
        QFETCH(QByteArray, row);
        QFETCH(int, score);
        const std::optional<QJsonObject> embedded =
            TableRows::embeddedOne(QJsonDocument::fromJson(row).object(), "scout_scores");
        QCOMPARE(embedded ? embedded->value("score").toInt() : -1, score);
    }
};

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    int failures = 0;
    LocalContractTest local;
    failures += QTest::qExec(&local, argc, argv);
    if (!secretServiceAvailable()) {
        qWarning("no Secret Service on the session bus (scripts/test starts one): cloud half skipped");
        return failures;
    }
    EmulatorStack stack;
    if (!stack.isRunning()) {
        qWarning("%s", qPrintable(stack.failure()));
        return failures + 1;
    }
    PostgrestContractTest cloud(stack);
    failures += QTest::qExec(&cloud, argc, argv);
    PostgrestOnlyTest only(stack);
    failures += QTest::qExec(&only, argc, argv);
    return failures;
}

#include "table_store_test.moc"
