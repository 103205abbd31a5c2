// The table interface: one body of tests run against both implementations (PostgREST through the
// cloud emulator as a signed-in user, and the local SQLite store), then what only the local store
// has. What only the cloud has is in postgrest_tables_test.
#include <QDir>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTest>
#include <memory>

#include "cloud_test_support.h"
#include "coro_test.h"
#include "services/cloud/local_tables.h"
#include "services/cloud/postgrest_tables.h"
#include "table_test_support.h"

namespace {

// Times are parsed before they are compared because the same instant may be spelled with "Z" or
// "+00:00". Text that does not parse, a null or a missing field gives an invalid QDateTime, so
// isValid() also shows that the column was filled.
QDateTime timeOf(const QJsonValue& value) {
    return QDateTime::fromString(value.toString(), Qt::ISODateWithMs);
}

}  // namespace

// The behaviour both implementations share.
class TableContract : public QObject {
    Q_OBJECT

protected:
    // Each subclass builds its store in initTestCase, which Qt Test runs once before the first
    // init(). The inherited private slots then run as tests of the subclass, so every case below
    // reaches its store and user only through these two functions.
    virtual TableStore& store() = 0;
    virtual QString userId() const = 0;

    // The user and the key overwrite whatever extra holds under those names. The source is only
    // filled in when extra has none, because the table refuses a job without one (see refusals).
    QJsonObject job(const QString& key, QJsonObject extra = {}) {
        extra.insert(QStringLiteral("user_id"), userId());
        extra.insert(QStringLiteral("dedupe_key"), key);
        if (!extra.contains(QStringLiteral("source"))) extra.insert(QStringLiteral("source"), QStringLiteral("adzuna"));
        return extra;
    }
    // Yields the row as the store answers it, with the generated id and the column defaults, so
    // callers can pass its id on to byId or to a score.
    QJsonObject insertJob(const QString& key, const QJsonObject& extra = {}) {
        return awaitTask(store().insert(QStringLiteral("scout_jobs"), job(key, extra)));
    }
    // The query is taken by value because its table is replaced and the user filter is put in
    // front of the caller's own. Callers therefore set only filters, columns, order and limit, and
    // see this user's jobs alone.
    QJsonArray jobs(TableSelect query = {}) {
        query.table = QStringLiteral("scout_jobs");
        query.filters.prepend({QStringLiteral("user_id"), userId()});
        return awaitTask(store().select(query));
    }
    // The id is passed back as the same JSON value the store gave, without converting it to a
    // number type first.
    QList<TableFilter> byId(const QJsonObject& row) const {
        return {{QStringLiteral("id"), row.value(QStringLiteral("id"))}};
    }

private Q_SLOTS:
    // Runs before each test function, so every case starts with no rows of this user. Feedback and
    // scores go before the jobs they point to through job_id, and runs go last because scores also
    // carry a run_id.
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
        // QJsonObject::value gives Undefined for a missing key, and isNull() is false for that.
        // The check therefore needs the column to be in the answer with an explicit null, not
        // merely left out.
        QVERIFY(run.value("error").isNull());
        QVERIFY(timeOf(run.value("started_at")).isValid());
        QVERIFY(run.value("finished_at").isNull());
    }

    void runsKeepTheirModelUsage() {
        const QJsonObject run =
            awaitTask(store().insert(QStringLiteral("scout_runs"), {{"user_id", userId()}, {"status", "running"}}));
        // The fallback of -1 separates a stored 0 from a missing or null column: with the usual
        // fallback of 0 both would pass.
        QCOMPARE(run.value("cache_write_tokens").toInteger(-1), 0);
        QCOMPARE(run.value("model_calls").toInteger(-1), 0);
        const QJsonObject usage{{"input_tokens", 1200},
                                {"cached_tokens", 3400},
                                {"cache_write_tokens", 5600},
                                {"output_tokens", 78},
                                {"model_calls", 9}};
        // The run was inserted without any usage, so this update is what fills the five columns.
        // They are then read back with a separate select, not from the update's own answer.
        awaitTask(store().update(QStringLiteral("scout_runs"), usage, byId(run)));
        TableSelect query{QStringLiteral("scout_runs"), QStringLiteral("*"), byId(run), std::nullopt, std::nullopt};
        const QJsonArray rows = awaitTask(store().select(query));
        QCOMPARE(rows.size(), 1);
        for (auto it = usage.begin(); it != usage.end(); ++it)
            QCOMPARE(rows[0].toObject().value(it.key()).toInteger(-1), it.value().toInteger());
    }

    void valuesRoundTrip() {
        // An array of mixed types with a null nested inside it: the column must come back as the
        // same JSON structure, not as its text.
        const QJsonObject raw{{"a", QJsonArray{1, "x", QJsonObject{{"b", QJsonValue::Null}}}}};
        const QJsonObject stored = insertJob("k1", {{"title", "Ünïcode — Engineer"},
                                                    {"is_remote", true},
                                                    {"salary_min", 85000.5},
                                                    {"salary_max", QJsonValue::Null},
                                                    {"raw", raw},
                                                    {"posted_at", "2026-03-01T09:15:02.417+00:00"},
                                                    {"description", "C++ & Qt; 100% + more\n\"quoted\""}});
        const QJsonObject read = jobs().first().toObject();
        // The same checks run on the row that insert answered and on the row a later select reads,
        // so the two paths cannot convert a value differently.
        for (const QJsonObject& row : {stored, read}) {
            QCOMPARE(row.value("id"), stored.value("id"));
            QCOMPARE(row.value("title").toString(), QStringLiteral("Ünïcode — Engineer"));
            QCOMPARE(row.value("is_remote"), QJsonValue(true));
            QCOMPARE(row.value("salary_min").toDouble(), 85000.5);
            QVERIFY(row.value("salary_max").isNull());
            QCOMPARE(row.value("raw").toObject(), raw);
            // Written with "+00:00" and compared with "Z": the instant has to match down to the
            // 417 milliseconds, while the spelling may differ.
            QCOMPARE(timeOf(row.value("posted_at")),
                     QDateTime::fromString("2026-03-01T09:15:02.417Z", Qt::ISODateWithMs));
            QCOMPARE(row.value("description").toString(), QStringLiteral("C++ & Qt; 100% + more\n\"quoted\""));
            // The insert gave neither status nor first_seen_at, so these two come from the table's
            // defaults.
            QCOMPARE(row.value("status").toString(), QStringLiteral("raw"));
            QVERIFY(timeOf(row.value("first_seen_at")).isValid());
        }
    }

    void filtersOrderAndLimit() {
        insertJob("k1", {{"status", "candidate"}, {"posted_at", "2026-01-01T00:00:00+00:00"}});
        insertJob("k2", {{"status", "candidate"}, {"posted_at", "2026-03-01T00:00:00+00:00"}, {"is_remote", true}});
        insertJob("k3", {{"status", "candidate"}});
        insertJob("k4", {{"status", "rejected"}, {"posted_at", "2026-02-01T00:00:00+00:00"}});
        // The key is full of characters that have a meaning in a URL query or in PostgREST's
        // filter syntax. The filter on it below only finds the row if the value is escaped on the
        // way.
        insertJob("a+b c&d=e,(f)", {{"status", "rejected"}});
        TableSelect candidates;
        candidates.filters = {{"status", "candidate"}};
        candidates.order = TableOrder{"posted_at"};
        // With only a column given, the order is newest first with missing dates at the end: k2 is
        // from March, k1 from January and k3 has no date. The rejected k4 from February would
        // stand between k2 and k1 if the filter were dropped.
        QCOMPARE(valuesOf(jobs(candidates), "dedupe_key"), (QStringList{"k2", "k1", "k3"}));
        candidates.order->nullsLast = false;
        QCOMPARE(valuesOf(jobs(candidates), "dedupe_key"), (QStringList{"k3", "k2", "k1"}));
        candidates.order = TableOrder{"posted_at", true, true};
        // The limit applies after sorting: of k2, k1, k3 the first two stay. With nulls first the
        // answer would be k3, k2 instead.
        candidates.limit = 2;
        QCOMPARE(valuesOf(jobs(candidates), "dedupe_key"), (QStringList{"k2", "k1"}));

        TableSelect remote;
        // Filters are combined with "and", and a JSON true has to match the stored boolean. Only
        // k2 was inserted with is_remote set.
        remote.filters = {{"is_remote", true}, {"status", "candidate"}};
        QCOMPARE(valuesOf(jobs(remote), "dedupe_key"), QStringList{"k2"});
        TableSelect special;
        special.filters = {{"dedupe_key", "a+b c&d=e,(f)"}};
        QCOMPARE(valuesOf(jobs(special), "dedupe_key"), QStringList{"a+b c&d=e,(f)"});

        TableSelect narrow;
        // The list has a space after the comma on purpose of the check below: it must still name
        // two plain columns. The user_id that jobs() filters on must not slip into the answer.
        narrow.columns = QStringLiteral("dedupe_key, status");
        narrow.filters = {{"dedupe_key", "k4"}};
        const QJsonObject row = jobs(narrow).first().toObject();
        QCOMPARE(row.keys(), (QStringList{"dedupe_key", "status"}));
    }

    void embeddedScore() {
        // The two first_seen_at values fix the order of the later select: newest first puts
        // "scored" (2 January) ahead of "bare" (1 January), so the rows can be checked by index.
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
        // The job without a score is still listed: embedding adds the score where there is one and
        // does not drop rows that have none.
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
        // The last argument asks for the stored row back. The conflict target names the pair of
        // columns that makes a job unique for its user.
        const std::optional<QJsonObject> first =
            awaitTask(store().upsert("scout_jobs", job("same", {{"title", "First"}}), "user_id,dedupe_key", true));
        const std::optional<QJsonObject> second =
            awaitTask(store().upsert("scout_jobs", job("same", {{"title", "Second"}}), "user_id,dedupe_key", true));
        QVERIFY(first && second);
        // The same id shows that the second call changed the existing row and did not delete it
        // and insert another, which would break references to it by job_id.
        QCOMPARE(second->value("id"), first->value("id"));
        QCOMPARE(second->value("title").toString(), QStringLiteral("Second"));
        // Without the last argument the call yields nothing, yet the write still happens: the next
        // check finds one row, titled "Third".
        QCOMPARE(awaitTask(store().upsert("scout_jobs", job("same", {{"title", "Third"}}), "user_id,dedupe_key")),
                 std::nullopt);
        QCOMPARE(valuesOf(jobs(), "title"), QStringList{"Third"});

        const QJsonObject score{
            {"user_id", userId()}, {"job_id", first->value("id")}, {"score", 40}, {"verdict", "weak"}};
        // For scores the conflict target is job_id alone, so a job has at most one score: scoring
        // it again turns 40 into 90 under the same id.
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
        // No match and more than one match are refused with the same code. A caller of
        // selectSingle cannot tell the two apart by it.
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
        // An update answers the rows it changed, already with their new values, so the caller
        // needs no second select.
        QCOMPARE(changed.size(), 1);
        QCOMPARE(changed[0].toObject().value("status").toString(), QStringLiteral("digested"));
        QCOMPARE(timeOf(changed[0].toObject().value("digested_at")),
                 QDateTime::fromString("2026-03-02T10:00:00Z", Qt::ISODate));
        TableSelect scored;
        scored.filters = {{"status", "scored"}};
        QCOMPARE(valuesOf(jobs(scored), "dedupe_key"), QStringList{"other"});
        // An update that matches no row is not an error: it yields an empty array, unlike
        // selectSingle, which refuses.
        QCOMPARE(awaitTask(store().update("scout_jobs", {{"status", "x"}}, {{"id", 999999999}})).size(), 0);

        // One dependent row in each of the two tables, so that removing the job below shows what
        // happens to both.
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
        // Each refusal is compared as HTTP status and error code. The local store has to report
        // the same pairs as PostgREST, so that code handling an error works with either store.
        QCOMPARE(refusalOf(store().insert("scout_jobs", job("dup"))), QStringLiteral("409 23505"));
        QCOMPARE(refusalOf(store().insert("scout_jobs", job("x", {{"no_such_column", 1}}))),
                 QStringLiteral("400 PGRST204"));
        QCOMPARE(refusalOf(store().insert("no_such_table", {{"a", 1}})), QStringLiteral("404 42P01"));
        // An upsert needs a unique constraint on its conflict target. Titles may repeat, so the
        // store must refuse the call and not fall back to a plain insert.
        QCOMPARE(refusalOf(store().upsert("scout_jobs", job("y"), "title", false)), QStringLiteral("400 42P10"));
        TableSelect badColumn{"scout_jobs", "nope", {}, {}, {}};
        QCOMPARE(refusalOf(store().select(badColumn)), QStringLiteral("400 42703"));
        // Built by hand because job() would add the missing source.
        QCOMPARE(refusalOf(store().insert("scout_jobs", {{"user_id", userId()}, {"dedupe_key", "no source"}})),
                 QStringLiteral("400 23502"));
    }
};

// PostgREST through the emulator, signed in as a fresh user.
class PostgrestContractTest : public TableContract {
    Q_OBJECT

public:
    // The stack is only referenced, so it has to outlive this object; main declares it first.
    explicit PostgrestContractTest(EmulatorStack& stack) : m_stack(stack) {}

protected:
    TableStore& store() override { return *m_tables; }
    // Dereferences the current user, so it may only be called after initTestCase has signed up.
    QString userId() const override { return m_machine->auth.currentUser()->id; }

private Q_SLOTS:
    void initTestCase() {
        // The order matters: the tables work through the machine's auth, which must exist and have
        // a user before the first init() asks for userId(). The new address gives a user with no
        // rows from earlier runs.
        m_machine = std::make_unique<CloudMachine>(m_stack.config(), m_places.service, m_places.settingsFile());
        awaitTask(m_machine->auth.signUp(uniqueEmail(), "correct horse", kSignInRedirect));
        m_tables = std::make_unique<PostgrestTables>(m_machine->auth);
    }

private:
    EmulatorStack& m_stack;
    MachinePlaces m_places;
    // Members are destroyed in reverse order, so the tables go before the machine whose auth they
    // use, and the machine before the places it was built from.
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
        // The "nested" folder is not created here, so opening the store has to make it.
        m_tables = std::make_unique<LocalTables>(m_folder.filePath("nested/scout.sqlite"));
    }

    void rowsSurviveReopening() {
        const QJsonObject stored = insertJob("kept", {{"raw", QJsonObject{{"k", "v"}}}});
        // The first store is destroyed before the second is built, so the file is closed and
        // opened anew; assigning directly would have both open at once for a moment.
        m_tables.reset();
        m_tables = std::make_unique<LocalTables>(m_folder.filePath("nested/scout.sqlite"));
        const QJsonArray rows = jobs();
        QCOMPARE(rows.size(), 1);
        // Compares whole rows, so defaults, times and the nested JSON must read the same after
        // reopening as they did in the insert's answer.
        QCOMPARE(rows[0].toObject(), stored);
    }

    void anOlderFileGainsTheRunUsageColumnsAndKeepsItsRuns() {
        const QString path = m_folder.filePath("older/scout.sqlite");
        // Here the file is made with plain Qt SQL, and SQLite does not create missing folders.
        QDir().mkpath(QFileInfo(path).absolutePath());
        {
            // The inner block ends the lives of the connection and the query before removeDatabase
            // is called: Qt warns about a connection still in use, and its queries stop working.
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
            // 321 is the value to recognise the old row by: it must still be there once the store
            // has opened the file and added its columns.
            QVERIFY(query.exec("INSERT INTO scout_runs (user_id, status, input_tokens) VALUES ('local', 'ok', 321)"));
            old.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("older-file"));

        // The first opening adds the columns, reads model_calls as 0 and writes 4. The second must
        // cope with columns that already exist: it reads 4, not a reset 0, and writes 5.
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
    // Declared before the store, so it is destroyed after it: the database is closed by the time
    // the folder is deleted.
    QTemporaryDir m_folder;
    std::unique_ptr<LocalTables> m_tables;
};

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    int failures = 0;
    // The local half needs neither a secret service nor the emulator, so it runs first and its
    // failures count even when the cloud half cannot run.
    LocalContractTest local;
    failures += QTest::qExec(&local, argc, argv);
    if (!secretServiceAvailable()) {
        qWarning("no Secret Service on the session bus (scripts/test starts one): cloud half skipped");
        skip_report::skipped() = true;
        // The skip is recorded first, and the local failures are passed along so that they are not
        // lost behind it.
        return skip_report::exitCode(failures);
    }
    EmulatorStack stack;
    if (!stack.isRunning()) {
        qWarning("%s", qPrintable(stack.failure()));
        // Unlike a missing secret service, an emulator that does not start counts as a failure:
        // with no local failures the program returns 1.
        return failures + 1;
    }
    PostgrestContractTest cloud(stack);
    failures += QTest::qExec(&cloud, argc, argv);
    return failures;
}

#include "table_store_test.moc"
