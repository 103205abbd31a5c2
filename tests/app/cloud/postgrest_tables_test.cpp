// What only the cloud's tables meet, through the cloud emulator: row-level security between users,
// the service's row cap and paging, expired tokens, refusals and gateway pages, request shapes.
#include <QJsonDocument>
#include <QTest>
#include <QUrlQuery>
#include <memory>

#include "backend_process.h"
#include "cloud_test_support.h"
#include "coro_test.h"
#include "fake_http_server.h"
#include "services/cloud/postgrest_tables.h"
#include "table_test_support.h"

using namespace std::chrono_literals;

namespace {

// A read's answer with the Content-Range PostgREST gives it.
FakeResponse rangedRows(const QJsonArray& rows, qint64 first) {
    const QByteArray body = QJsonDocument(rows).toJson(QJsonDocument::Compact);
    const QByteArray range = rows.isEmpty()
                                 ? QByteArray("*/*")
                                 : QByteArray::number(first) + '-' + QByteArray::number(first + rows.size() - 1) + "/*";
    FakeResponse response;
    // Written out as raw HTTP to carry the Content-Range header. Content-Length counts the bytes
    // of the encoded body, so it has to be taken after the JSON is made.
    response.raw = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Range: " + range +
                   "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    return response;
}

// The value of a query key in a request target.
qint64 queryNumber(const QByteArray& target, const QString& key, qint64 absent) {
    // The target is a path with a query, so it parses as a relative URL: offset in
    // /rest/v1/scan_runs?select=id&offset=2 gives 2. A key that is there but holds no number gives
    // 0, not the absent value.
    const QUrlQuery query(QUrl(QString::fromLatin1(target)).query());
    return query.hasQueryItem(key) ? query.queryItemValue(key).toLongLong() : absent;
}

// Members go in reverse order: the tables before the machine whose auth they were built on, and
// the machine before the temporary folder that holds its preferences file. Keep places first and
// tables last. id() dereferences the current user, so it may be called only while signed in.
struct SignedIn {
    MachinePlaces places;
    std::unique_ptr<CloudMachine> machine;
    std::unique_ptr<PostgrestTables> tables;
    QString id() const { return machine->auth.currentUser()->id; }
};

// Each call makes a new user with a fresh address, credential-store entry and preferences file, so
// two calls in one test give two independent machines. No password sign-in follows, so the sign-up
// itself has to leave a session behind for id() to read.
std::unique_ptr<SignedIn> signIn(const CloudConfig& config, CloudAuthTiming timing = {},
                                 CloudAuth::Clock clock = &QDateTime::currentDateTimeUtc) {
    auto user = std::make_unique<SignedIn>();
    user->machine = std::make_unique<CloudMachine>(config, user->places.service, user->places.settingsFile(), timing,
                                                   std::move(clock));
    awaitTask(user->machine->auth.signUp(uniqueEmail(), "correct horse", kSignInRedirect));
    user->tables = std::make_unique<PostgrestTables>(user->machine->auth);
    return user;
}

}  // namespace

// What only the cloud implementation meets.
class PostgrestOnlyTest : public QObject {
    Q_OBJECT

public:
    explicit PostgrestOnlyTest(EmulatorStack& stack) : m_stack(stack) {}

private:
    // Must outlive this object; main declares the stack first. Tests that need other emulator
    // flags start a second stack of their own, and those that need canned answers use a fake
    // server instead.
    EmulatorStack& m_stack;

private Q_SLOTS:
    void rowLevelSecurity() {
        auto a = signIn(m_stack.config());
        auto b = signIn(m_stack.config());
        // The insert hands back the stored row with the id the service gave it. B is later given
        // this very id, so what keeps B out is the policy and not a lack of knowledge.
        const QJsonObject mine = awaitTask(
            a->tables->insert("scout_jobs", {{"user_id", a->id()}, {"dedupe_key", "a1"}, {"source", "adzuna"}}));
        awaitTask(a->tables->upsert("email_flags", {{"user_id", a->id()}, {"uid", "u1"}, {"flag", "applied"}},
                                    "user_id,uid"));
        const QList<TableFilter> itsId{{"id", mine.value("id")}};
        // B sees, changes and deletes nothing of A's, and cannot write rows in A's name.
        QCOMPARE(awaitTask(b->tables->select({"scout_jobs", "*", {}, {}, {}})).size(), 0);
        QCOMPARE(awaitTask(b->tables->select({"email_flags", "*", {}, {}, {}})).size(), 0);
        // A hidden row looks like a missing one: the singular read finds zero rows and answers
        // 406, not a 403 that would tell B the row exists.
        QCOMPARE(refusalOf(b->tables->selectSingle({"scout_jobs", "*", itsId, {}, {}})),
                 QStringLiteral("406 PGRST116"));
        // A policy that hides rows makes a change match nothing, which is no error: the update
        // returns an empty list and the delete below simply completes. Only writing a row under
        // A's id, as in the insert and upsert after them, is refused with 42501.
        QCOMPARE(awaitTask(b->tables->update("scout_jobs", {{"title", "stolen"}}, itsId)).size(), 0);
        awaitTask(b->tables->remove("scout_jobs", itsId));
        QCOMPARE(refusalOf(b->tables->insert("scout_jobs",
                                             {{"user_id", a->id()}, {"dedupe_key", "b1"}, {"source", "adzuna"}})),
                 QStringLiteral("403 42501"));
        // The key (A's id, u1) is already taken by A's own row, so this upsert would turn into a
        // change of that row if it were let through.
        QCOMPARE(refusalOf(b->tables->upsert("email_flags", {{"user_id", a->id()}, {"uid", "u1"}, {"flag", "x"}},
                                             "user_id,uid")),
                 QStringLiteral("403 42501"));
        // B's update and delete reported no error, so only a read as A can show that they had no
        // effect. The title was never set and reads as an empty string; the flag must still be the
        // one A wrote.
        const QJsonObject still = awaitTask(a->tables->selectSingle({"scout_jobs", "*", itsId, {}, {}}));
        QCOMPARE(still.value("title").toString(), QString());
        QCOMPARE(valuesOf(awaitTask(a->tables->select({"email_flags", "*", {}, {}, {}})), "flag"),
                 QStringList{"applied"});
    }

    // The service answers at most its max-rows per read (5 here, 1,000 on the hosted service):
    // every read pages past it, in the asked order, up to the asked limit.
    void listsPastTheServiceCapAreReadWhole() {
        // The cap is given when the emulator starts, so the shared stack can't be used. With 12
        // rows and a cap of 5, a full read needs pages of 5, 5 and 2.
        EmulatorStack capped({QStringLiteral("--max-rows"), QStringLiteral("5")});
        QVERIFY2(capped.isRunning(), qPrintable(capped.failure()));
        auto a = signIn(capped.config());
        QStringList keys;
        // Keys and times are padded to two digits, so job-09 sorts before job-10 and the minutes
        // rise with the insertion order. Every third row, 0, 3, 6 and 9, is scored; the other 8
        // are candidates.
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
        // With no order asked for, the rows are expected as they were inserted, also across the
        // page borders.
        QCOMPARE(valuesOf(awaitTask(a->tables->select({"scout_jobs", "dedupe_key", mine, {}, {}})), "dedupe_key"),
                 keys);
        QStringList newestFirst = keys;
        std::reverse(newestFirst.begin(), newestFirst.end());
        const TableOrder byTime{"first_seen_at"};
        QCOMPARE(valuesOf(awaitTask(a->tables->select({"scout_jobs", "dedupe_key", mine, byTime, {}})), "dedupe_key"),
                 newestFirst);
        // A limit of 7 lies past the first page of 5, so it has to hold for the whole read: job-11
        // down to job-05.
        QCOMPARE(valuesOf(awaitTask(a->tables->select({"scout_jobs", "dedupe_key", mine, byTime, 7})), "dedupe_key"),
                 newestFirst.mid(0, 7));
        const QList<TableFilter> candidates{{"user_id", a->id()}, {"status", "candidate"}};
        // The 8 candidates are more than the cap too, so the filter has to be sent again with the
        // second page.
        QCOMPARE(awaitTask(a->tables->select({"scout_jobs", "id", candidates, {}, {}})).size(), 8);
    }

    void signedOutIsAnonymous() {
        auto a = signIn(m_stack.config());
        awaitTask(a->machine->auth.signOut());
        // Signing out doesn't stop the client from asking. The request goes out without a user,
        // and the service refuses it with 401 where a signed-in user gets 403 for the same code
        // 42501.
        QCOMPARE(refusalOf(a->tables->select({"scout_jobs", "*", {}, {}, {}})), QStringLiteral("401 42501"));
    }

    void expiredTokenIsRefreshedOnce() {
        EmulatorStack shortLived({QStringLiteral("--access-token-ttl"), QStringLiteral("2")});
        QVERIFY2(shortLived.isRunning(), qPrintable(shortLived.failure()));
        // This machine's clock is an hour behind: it believes the token is still fresh.
        auto user =
            signIn(shortLived.config(), {0s, 1h}, [] { return QDateTime::currentDateTimeUtc().addSecs(-3600); });
        const QString before = user->machine->auth.currentSession()->accessToken;
        // Outlasts the token's 2 seconds. By the machine's own late clock it is still valid, so
        // nothing but the service's refusal can bring about the refresh.
        QTest::qWait(3500);
        // A new user has no rows, so 0 is the right answer; the point is that the read ends
        // without a refusal, though its first token had expired.
        QCOMPARE(awaitTask(user->tables->select({"scout_jobs", "*", {}, {}, {}})).size(), 0);
        QVERIFY(user->machine->auth.currentSession()->accessToken != before);
        int refreshed = 0;
        // Adds 1 for each refresh event and 0 for others, such as the sign-up's. A second refresh
        // for the same read would make it 2.
        for (const AuthState& state : user->machine->events) refreshed += state.event == AuthEvent::TokenRefreshed;
        QCOMPARE(refreshed, 1);
    }

    void persistentRejectionIsRetriedOnlyOnce() {
        // The token claims an hour of life, so the client has no reason of its own to refresh it
        // before the service refuses.
        const QByteArray sessionJson = R"({"access_token":"t","refresh_token":"r","expires_in":3600,)"
                                       R"("user":{"id":"8f1c2a57-0000-4000-8000-000000000009"}})";
        int restCalls = 0, refreshCalls = 0;
        // Password sign-in and refresh both go to the token address and get the same session; only
        // the grant named in the target tells them apart, so the sign-in isn't counted. Every
        // other request is refused as expired, even with the refreshed token.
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
        // The path is a refused read, one refresh, the same read again and a second refusal, which
        // then reaches the caller. Without the bound on retries this server would keep the client
        // going round forever.
        QCOMPARE(restCalls, 2);
        QCOMPARE(refreshCalls, 1);
    }

    void requestShapes() {
        FakeHttpServer fake([](const FakeRequest& request) {
            // A singular read differs from a list read only in its Accept header, and it needs an
            // object where the list needs an array. The writes and the delete all get the same
            // one-row list.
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
        // Nobody signs in on this machine, so no auth request mixes in and the indexes below
        // follow the order of the seven calls.
        const QList<FakeRequest>& sent = fake.requests();
        QCOMPARE(sent.size(), 7);
        // The space in the column list is dropped. The plus in the time must go out as %2B, since
        // a bare one can be read as a space. The added id.asc settles rows with equal times, so
        // that their order can't change between pages.
        QCOMPARE(sent[0].target, QByteArray("/rest/v1/scout_jobs?select=*%2Cscout_scores(*)&user_id=eq.u"
                                            "&posted_at=eq.2026-03-01T09%3A15%3A02%2B00%3A00"
                                            "&order=first_seen_at.desc.nullslast%2Cid.asc&limit=100"));
        QCOMPARE(sent[0].headers.value("apikey"), QByteArray("key"));
        QCOMPARE(sent[0].headers.value("authorization"), QByteArray("Bearer key"));  // signed out: the project key
        QCOMPARE(sent[1].target, QByteArray("/rest/v1/scout_jobs?select=id&id=eq.42&is_remote=eq.false&limit=1"));
        QCOMPARE(sent[1].headers.value("accept"), QByteArray("application/vnd.pgrst.object+json"));
        QCOMPARE(sent[2].method, QByteArray("POST"));
        // This upsert asks for no rows back, so it carries neither a select nor
        // return=representation. The next one passes true and gets both.
        QCOMPARE(sent[2].target, QByteArray("/rest/v1/email_flags?on_conflict=user_id%2Cuid"));
        QCOMPARE(sent[2].headers.value("prefer"), QByteArray("resolution=merge-duplicates"));
        QCOMPARE(QJsonDocument::fromJson(sent[2].body).object(), (QJsonObject{{"uid", "x"}}));
        QCOMPARE(sent[3].target, QByteArray("/rest/v1/scout_scores?on_conflict=job_id&select=*"));
        QCOMPARE(sent[3].headers.value("prefer"), QByteArray("resolution=merge-duplicates,return=representation"));
        // A plain insert must not carry the merge preference: a duplicate key should be refused,
        // not written over the stored row.
        QCOMPARE(sent[4].headers.value("prefer"), QByteArray("return=representation"));
        QCOMPARE(sent[5].method, QByteArray("PATCH"));
        QCOMPARE(sent[5].target, QByteArray("/rest/v1/scout_jobs?select=*&id=eq.7"));
        QCOMPARE(sent[6].method, QByteArray("DELETE"));
        // The filters are all that bounds a delete, so both must reach the address. The space in
        // the value goes out as %20.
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
        // The header counts as present although neither number is usable. Taken as an offset, a
        // negative first would send the next read to a place that doesn't exist.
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
            // The server takes the smaller of the asked limit and 2, as a service cap does, and
            // never says that it cut the page.
            const qint64 limit = std::min<qint64>(queryNumber(request.target, "limit", 1000), 2);
            QJsonArray page;
            // The end is held to the stored count, so offset 4 gives the one row left and an
            // offset past the end gives an empty page.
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
        // Pages of 2, 2 and 1 rows: each offset is the sum of the rows received before it. The
        // last page is shorter than the first, which ends the read without a fourth request at 5.
        QCOMPARE(offsets, (QList<qint64>{0, 2, 4}));
        // Three rows lie across two pages, so the limit has to be kept over the whole read. The
        // offsets above were gathered before this call and don't include its requests.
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
        // One row from offset 0 can't yet be told from a service cap of 1, so the client asks
        // again from 1. The second answer names 0 as its start and is refused there, before its
        // row is taken twice.
        QCOMPARE(fake.requests().size(), 2);
    }

    void answersOfOtherShapes_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("failure");
        // The body isn't JSON, so the error can't carry a code. The status and the page's text go
        // into the message in its place.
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
        // A 200 doesn't make the answer usable: a body that isn't JSON must fail and not pass for
        // an empty list. The expected text stops at the bracket because the JSON parser's own
        // wording comes after it.
        QTest::newRow("HTML success") << 200 << QByteArray("text/html") << QByteArray("<html>portal</html>")
                                      << "FormatException: Invalid JSON (";
    }

    void answersOfOtherShapes() {
        QFETCH(int, status);
        QFETCH(QByteArray, contentType);
        QFETCH(QByteArray, body);
        QFETCH(QString, failure);
        // The handler reads the row's values by reference; they are declared before the server and
        // so outlive it.
        FakeHttpServer fake([&](const FakeRequest&) { return FakeResponse::text(status, contentType, body); });
        MachinePlaces places;
        CloudMachine machine(CloudConfig{fake.url(), "key"}, places.service, places.settingsFile());
        PostgrestTables tables(machine.auth);
        const QString text = failureOf<AppException>(tables.select({"scout_jobs", "*", {}, {}, {}}));
        // An expected text that ends in an open bracket is compared as a prefix, any other in
        // full. On a mismatch the actual text is printed.
        QVERIFY2(text == failure || (failure.endsWith(u'(') && text.startsWith(failure)), qPrintable(text));
    }

    void offline() {
        MachinePlaces places;
        // The port is meant to have no listener, so the connection fails before there is any HTTP
        // status. That is why a TransportException is expected here and not a refusal by the
        // service.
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
        // The list isn't empty, but its element is no object, so it must count as no relation
        // instead of giving an empty one.
        QTest::newRow("list of a scalar") << QByteArray(R"({"id":1,"scout_scores":[3]})") << -1;
    }

    void embeddedRelationOfEitherShape() {
        QFETCH(QByteArray, row);
        QFETCH(int, score);
        const std::optional<QJsonObject> embedded =
            TableRows::embeddedOne(QJsonDocument::fromJson(row).object(), "scout_scores");
        // The -1 stands for no relation at all. A relation without a score would give 0 from
        // toInt(), so the two can't be confused.
        QCOMPARE(embedded ? embedded->value("score").toInt() : -1, score);
    }
};

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // Checked before the stack is started, as without a credential store the machines couldn't
    // keep a session. The special exit code reports a skip, not a pass or a failure.
    if (!secretServiceAvailable()) {
        qWarning("no Secret Service on the session bus (scripts/test starts one): nothing to run");
        return skip_report::kSkippedExitCode;
    }
    EmulatorStack stack;
    // A stack that doesn't start is a failure, unlike the missing Secret Service above, and the
    // script's stderr is printed as the reason. On the normal way out the stack's destructor stops
    // the servers after the tests have run.
    if (!stack.isRunning()) {
        qWarning("%s", qPrintable(stack.failure()));
        return 1;
    }
    PostgrestOnlyTest only(stack);
    return QTest::qExec(&only, argc, argv);
}

#include "postgrest_tables_test.moc"
