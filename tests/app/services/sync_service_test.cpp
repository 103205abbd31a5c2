// SyncService end to end: two real backends (two machines' data folders) and one cloud emulator;
// signed-out and local-mode no-ops, push failures swallowed and pull failures thrown, rows of absent
// fields, push timestamps.
#include <QJsonDocument>
#include <QTest>
#include <ctime>
#include <memory>

#include "backend_process.h"
#include "cloud_test_support.h"
#include "coro_test.h"
#include "fake_http_server.h"
#include "log_capture.h"
#include "services/api_client.h"
#include "services/cloud/postgrest_tables.h"
#include "services/sync_service.h"

// Declared before any test data column names the type.
Q_DECLARE_METATYPE(FakeResponse)

using namespace std::chrono_literals;

namespace {

const QString redirect = QStringLiteral("http://localhost:8765/auth/callback");
// The zero-width space and the "::job::0" tail make this an awkward key on purpose: it must come
// back unchanged from the local store, the cloud row and the other machine, or the flag maps below
// differ.
const QString jobFlagKey = QStringLiteral("uidX") + QChar(0x200B) + QStringLiteral("::job::0");

// Builds a run in the shape that syncImport takes. The counts agree with the lists inside results:
// one interview and three empty lists. Only run_at, the scanned count and the usage vary, so a
// test can tell runs apart by run_at and two copies of one run by their emails_scanned.
QJsonObject runRecord(const QString& runAt, int emails, const QJsonObject& usage = {}) {
    const QJsonObject results{{"interviews", QJsonArray{QJsonObject{{"uid", "i-" + runAt}, {"subject", "Let's talk"}}}},
                              {"job_listings", QJsonArray{}},
                              {"rejections", QJsonArray{}},
                              {"irrelevant", QJsonArray{}}};
    QJsonObject run{{"run_at", runAt}, {"emails_scanned", emails}, {"interviews", 1},   {"job_listings", 0},
                    {"rejections", 0}, {"irrelevant", 0},          {"results", results}};
    // Without usage the key is left out altogether instead of being sent as an empty object; the
    // check for a run that has no usage on the other machine starts from such a record.
    if (!usage.isEmpty()) run.insert("usage", usage);
    return run;
}

// One machine: its backend, its cloud client signed in, its sync.
struct Machine {
    // The backend must be up before its URL is used, and the account must be signed in before a
    // test pushes or pulls. Pass createAccount as true for the first machine of an email and false
    // for later ones, which sign in with the same password; so the creating machine has to be
    // constructed first.
    Machine(const CloudConfig& cloud, const QString& email, bool createAccount) {
        backend = std::make_unique<BackendProcess>(dataDir.path());
        // A failed start is only remembered here. Tests check ready with QVERIFY before they rely
        // on the machine.
        ready = backend->waitReady();
        api = std::make_unique<ApiClient>(backend->clientUrl());
        api->setTokenFolder(backend->dataDir());
        cloudClient = std::make_unique<CloudMachine>(cloud, places.service, places.settingsFile());
        if (createAccount)
            awaitTask(cloudClient->auth.signUp(email, "correct horse", redirect));
        else
            awaitTask(cloudClient->auth.signInWithPassword(email, "correct horse"));
        tables = std::make_unique<PostgrestTables>(cloudClient->auth);
        sync = std::make_unique<SyncService>(*api, &cloudClient->auth, tables.get());
    }

    // What AppState does on a signed-in event.
    void onSignedIn() {
        // Local rows go up before the cloud's come down. One call therefore brings this machine
        // everything pushed so far, but nothing that another machine pushes later.
        awaitTask(sync->pushAll());
        awaitTask(sync->pullAndMerge());
    }

    // Sorting makes the result independent of the order in which the backend lists its history.
    // The run_at texts are ISO times of one format, so text order is also time order. At most 500
    // runs are seen.
    QStringList runAts() {
        QStringList values;
        for (const ScanRun& run : awaitTask(api->getHistory(500))) values.append(run.runAt);
        values.sort();
        return values;
    }

    // Reads the cloud directly, past SyncService, so a test can compare what was really stored. It
    // needs a signed-in session, because currentUser() is dereferenced for the filter.
    QJsonArray cloudRows(const QString& table) {
        return awaitTask(tables->select({table, "*", {{"user_id", cloudClient->auth.currentUser()->id}}, {}, {}}));
    }

    // Members are destroyed in reverse order: sync goes first, then the tables, cloud client and
    // API client it was built on, then the backend, and the data folder last, once no process uses
    // it. Keep this order when adding a member.
    QTemporaryDir dataDir;
    MachinePlaces places;
    std::unique_ptr<BackendProcess> backend;
    bool ready = false;
    std::unique_ptr<ApiClient> api;
    std::unique_ptr<CloudMachine> cloudClient;
    std::unique_ptr<PostgrestTables> tables;
    std::unique_ptr<SyncService> sync;
};

// Gives one column as a sorted list, so rows compare equal whatever order the cloud returns them
// in. Duplicates are kept: a row stored twice makes the list longer and fails the comparison.
QStringList sortedTexts(const QJsonArray& rows, const QString& column) {
    QStringList values;
    for (const QJsonValue& row : rows) values.append(row.toObject().value(column).toString());
    values.sort();
    return values;
}

// A fake backend: empty history and flags, and the given corrections; records every request.
FakeResponse fakeBackend(const FakeRequest& request, const QByteArray& corrections) {
    // Targets are matched by prefix because they carry a query, as in /results/history?limit=500.
    // Whatever matches none of the three, /sync/import included, gets the plain ok answer at the
    // end.
    if (request.target.startsWith("/results/history")) return FakeResponse::json(200, R"({"history":[]})");
    if (request.target.startsWith("/email/flags")) return FakeResponse::json(200, R"({"flags":{}})");
    if (request.target.startsWith("/email/corrections")) return FakeResponse::json(200, corrections);
    return FakeResponse::json(200, R"({"ok":true})");
}

// A sync between a proven backend stand-in and a cloud stand-in, built in the order a signed-in app
// has them: the session first, then the client, the tables and the sync.
struct SignedInSync {
    // Members are initialized in the order they are declared, not in the order written here. The
    // sign-in sits in the initializer of signedIn so that it runs after cloud exists and before
    // tokenFolder, api, tables and sync are built. The token folder is set in the body, after sync
    // is built but before a test can send a request.
    SignedInSync(FakeHttpServer& backend, FakeHttpServer& cloudPeer)
        : cloud(CloudConfig{cloudPeer.url(), "key"}, places.service, places.settingsFile()),
          signedIn((awaitTask(cloud.auth.signInWithPassword("a@b.test", "secret1")), true)),
          tokenFolder(backend.proveWithFreshToken()),
          api(backend.url()) {
        api.setTokenFolder(tokenFolder);
    }
    MachinePlaces places;
    CloudMachine cloud;
    // Holds true once the constructor has got past the sign-in; the comma expression throws the
    // awaited result away. The member exists for its place in the order, so moving it would move
    // the sign-in.
    bool signedIn;
    QString tokenFolder;
    ApiClient api;
    PostgrestTables tables{cloud.auth};
    SyncService sync{api, &cloud.auth, &tables};
};

}  // namespace

class SyncServiceTest : public QObject {
    Q_OBJECT

private:
    // One emulator serves the whole class and its rows outlive a single test. Tests that use it
    // take a fresh account from uniqueEmail, so rows left by one do not show up in the counts of
    // another.
    std::unique_ptr<EmulatorStack> m_stack;

    int importCalls(const FakeHttpServer& backend) {
        int calls = 0;
        // The comparison adds 1 for a match and 0 otherwise. The target must match exactly, so an
        // import sent with a query would not be counted.
        for (const FakeRequest& request : backend.requests()) calls += request.target == "/sync/import";
        return calls;
    }

private Q_SLOTS:
    void initTestCase() {
        // Push times are local times; pin the zone so the expected texts hold everywhere.
        qputenv("TZ", "UTC");
        // Makes the C library take up the changed TZ. Conversions such as localtime_r are not
        // bound to look at the variable again by themselves.
        tzset();
        if (!secretServiceAvailable()) QUILLORY_SKIP("no Secret Service on the session bus (scripts/test starts one)");
        m_stack = std::make_unique<EmulatorStack>();
        QVERIFY2(m_stack->isRunning(), qPrintable(m_stack->failure()));
    }

    void cleanupTestCase() { m_stack.reset(); }

    // The fraction has three digits when the time falls on a whole millisecond and six when it
    // does not: 417,000 microseconds give .417, 417,250 give .417250, 0 gives .000 and 1 gives
    // .000001. The fraction is never dropped, not even for a whole second.
    void pushTimestamp_data() {
        QTest::addColumn<qint64>("micros");
        QTest::addColumn<QString>("text");
        const qint64 base = 1772356502LL * 1'000'000;  // 2026-03-01T09:15:02 UTC
        QTest::newRow("milliseconds") << base + 417'000 << "2026-03-01T09:15:02.417";
        QTest::newRow("microseconds when not zero") << base + 417'250 << "2026-03-01T09:15:02.417250";
        QTest::newRow("whole second") << base << "2026-03-01T09:15:02.000";
        QTest::newRow("one microsecond") << base + 1 << "2026-03-01T09:15:02.000001";
    }

    void pushTimestamp() {
        QFETCH(qint64, micros);
        QFETCH(QString, text);
        // The microseconds convert without loss to the clock's own tick, so the last digit of the
        // six-digit rows reaches the function intact.
        const std::chrono::system_clock::time_point time{std::chrono::microseconds(micros)};
        QCOMPARE(SyncService::pushTimestamp(time), text);
    }

    // Gives two machines of one account different runs, flags and corrections plus one run in
    // common, lets them sign in by turns, and expects both local stores and the cloud to hold the
    // same union.
    void twoMachinesEndWithTheUnion() {
        const QString email = uniqueEmail("sync");
        Machine a(m_stack->config(), email, true);
        Machine b(m_stack->config(), email, false);
        QVERIFY(a.ready && b.ready);
        // Rows belong to a user id, so the union below can only come about if both machines are
        // signed in as the same user.
        QCOMPARE(b.cloudClient->auth.currentUser()->id, a.cloudClient->auth.currentUser()->id);

        // Each machine numbers its runs from 1; both have one run of the same run_at.
        const QString onlyA = "2026-01-01T08:00:00.000001", shared = "2026-01-02T08:00:00.000002",
                      onlyB = "2026-01-03T08:00:00.000003";
        const QJsonObject usageA{
            {"model", "claude-haiku-4-5-20251001"}, {"input_tokens", 12000},           {"output_tokens", 900},
            {"cache_creation_input_tokens", 3000},  {"cache_read_input_tokens", 6000}, {"calls", 4}};
        // The shared run gets 7 scanned emails here and 9 on machine b. The difference shows later
        // which copy a machine holds.
        awaitTask(a.api->syncImport({runRecord(onlyA, 5, usageA), runRecord(shared, 7)}, {}, {}));
        awaitTask(a.api->setEmailFlag("uidA", "applied"));
        awaitTask(a.api->setEmailFlag(jobFlagKey, "scheduled"));
        // The arguments are uid, correct category, original category, sender, subject. The maps
        // below expect the second one, so uidC1 maps to INTERVIEW_REQUEST.
        awaitTask(a.api->correctClassification("uidC1", "INTERVIEW_REQUEST", "IRRELEVANT", "hr@a.test", "Interview?"));
        awaitTask(b.api->syncImport({runRecord(onlyB, 3), runRecord(shared, 9)}, {}, {}));
        awaitTask(b.api->setEmailFlag("uidB", "responded"));
        awaitTask(b.api->correctClassification("uidC2", "REJECTION", "JOB_LISTING", "no-reply@b.test", "Update"));

        // Three sign-ins are the least that works. The first puts a's rows in the cloud, the
        // second adds b's rows and brings a's to b, and the third brings b's to a. Without the
        // last one, a would lack onlyB, uidB and uidC2.
        a.onSignedIn();
        b.onSignedIn();
        a.onSignedIn();

        const QStringList allRuns{onlyA, shared, onlyB};
        const QMap<QString, QString> allFlags{{"uidA", "applied"}, {jobFlagKey, "scheduled"}, {"uidB", "responded"}};
        const QMap<QString, QString> allCorrections{{"uidC1", "INTERVIEW_REQUEST"}, {"uidC2", "REJECTION"}};
        // The first round checks the union after the three sign-ins. The second checks it after
        // both machines have signed in again, when a push or pull that added rows instead of
        // matching them would show as duplicates.
        for (int round = 0; round < 2; ++round) {
            for (Machine* machine : {&a, &b}) {
                QCOMPARE(machine->runAts(), allRuns);
                QCOMPARE(awaitTask(machine->api->getEmailFlags()), allFlags);
                QCOMPARE(awaitTask(machine->api->getCorrections()), allCorrections);
            }
            // Four runs were pushed from two machines but three rows are expected: the shared run
            // has one cloud row per user and run_at, whichever machine sent it.
            QCOMPARE(sortedTexts(a.cloudRows("scan_runs"), "run_at"), allRuns);
            QCOMPARE(sortedTexts(a.cloudRows("email_flags"), "uid"), QStringList(allFlags.keys()));
            QCOMPARE(sortedTexts(a.cloudRows("classification_corrections"), "uid"), QStringList(allCorrections.keys()));
            // Signing in again on both machines adds nothing anywhere.
            b.onSignedIn();
            a.onSignedIn();
        }
        // Each machine keeps its own copy of the shared run: a pulled run never replaces a local one.
        for (const ScanRun& run : awaitTask(b.api->getHistory(10)))
            if (run.runAt == shared) QCOMPARE(run.emailsScanned, qint64(9));
        // The pulled run arrives whole, with its results.
        for (const ScanRun& run : awaitTask(b.api->getHistory(10))) {
            if (run.runAt != onlyA) continue;
            // Run ids are local, so the raw run is looked up with the id that b's own history gave
            // it, not with a's id.
            const std::optional<QJsonObject> raw = awaitTask(b.api->getRunRaw(run.id));
            QCOMPARE(raw->value("emails_scanned").toInt(), 5);
            QCOMPARE(raw->value("results").toObject().value("interviews").toArray().size(), 1);
            // What its model calls used comes along, so the second machine can price it.
            QCOMPARE(run.usage, std::optional<ModelUsage>(ModelUsage::fromJson(usageA)));
        }
        // A run recorded without usage stays without it on the other machine.
        for (const ScanRun& run : awaitTask(a.api->getHistory(10)))
            if (run.runAt == onlyB) QVERIFY(!run.usage);

        // Another user sees none of it, and pulls none of it into a third machine.
        Machine stranger(m_stack->config(), uniqueEmail("stranger"), true);
        QVERIFY(stranger.ready);
        // Unlike cloudRows, this select has no user_id filter. The empty answer therefore has to
        // come from the cloud keeping users apart, not from the query.
        for (const char* table : {"scan_runs", "email_flags", "classification_corrections"})
            QCOMPARE(awaitTask(stranger.tables->select({table, "*", {}, {}, {}})).size(), 0);
        // The pull after this sign-in must also leave the third machine's local store empty, which
        // the next two checks confirm.
        stranger.onSignedIn();
        QCOMPARE(stranger.runAts(), QStringList());
        QVERIFY(awaitTask(stranger.api->getEmailFlags()).isEmpty());
    }

    // Both machines number their only run 1 and push it at the same moment: each run keeps its own
    // cloud row, and each machine pulls the other's.
    void runsPushedAtOnceFromTwoMachinesBothStay() {
        const QString email = uniqueEmail("race");
        Machine a(m_stack->config(), email, true);
        Machine b(m_stack->config(), email, false);
        QVERIFY(a.ready && b.ready);
        const QString runA = "2026-04-01T08:00:00.000001", runB = "2026-04-02T08:00:00.000002";
        awaitTask(a.api->syncImport({runRecord(runA, 2)}, {}, {}));
        awaitTask(b.api->syncImport({runRecord(runB, 3)}, {}, {}));
        // first() needs a non-empty history; the import just above guarantees one run.
        const qint64 idA = awaitTask(a.api->getHistory(1)).first().id;
        const qint64 idB = awaitTask(b.api->getHistory(1)).first().id;
        // Checks the premise of the test. If the two local ids differed, the pushes could not
        // collide on them and the checks below would prove nothing.
        QCOMPARE(idA, idB);

        // A QCoro task starts running when it is called, so both pushes are under way before
        // either is awaited. Awaiting each call in place would run them one after the other and
        // lose the race.
        QCoro::Task<void> pushA = a.sync->pushScanRun(idA);
        QCoro::Task<void> pushB = b.sync->pushScanRun(idB);
        // Tasks can only be moved, not copied. While this one is awaited the event loop runs, so
        // the second push can go on too.
        awaitTask(std::move(pushA));
        awaitTask(std::move(pushB));
        QCOMPARE(sortedTexts(a.cloudRows("scan_runs"), "run_at"), (QStringList{runA, runB}));
        awaitTask(a.sync->pullAndMerge());
        awaitTask(b.sync->pullAndMerge());
        QCOMPARE(a.runAts(), (QStringList{runA, runB}));
        QCOMPARE(b.runAts(), (QStringList{runA, runB}));
    }

    // The service answers 2 rows per read here (1,000 on the hosted service): the sign-in pull
    // still brings every run, flag and correction.
    void pullReadsPastTheServiceCap() {
        // The cap needs a stack of its own, since the shared one runs without this option.
        EmulatorStack capped({QStringLiteral("--max-rows"), QStringLiteral("2")});
        QVERIFY2(capped.isRunning(), qPrintable(capped.failure()));
        const QString email = uniqueEmail("capped");
        Machine a(capped.config(), email, true);
        Machine b(capped.config(), email, false);
        QVERIFY(a.ready && b.ready);
        QJsonArray runs;
        QStringList runAts;
        // Five runs against a cap of 2 need at least three reads (2 + 2 + 1), and the three flags
        // and three corrections need two each (2 + 1). A pull that stopped at the first answer
        // would bring only 2 of each.
        for (int i = 1; i <= 5; ++i) {
            // The day runs from 01 to 05, so the list is built already sorted and can be compared
            // directly with runAts().
            runAts.append(QStringLiteral("2026-05-0%1T08:00:00.000001").arg(i));
            runs.append(runRecord(runAts.last(), i));
        }
        QMap<QString, QString> flags;
        QMap<QString, QString> corrections;
        for (int i = 1; i <= 3; ++i) {
            flags.insert(QStringLiteral("f%1").arg(i), "applied");
            corrections.insert(QStringLiteral("c%1").arg(i), "REJECTION");
            awaitTask(a.api->correctClassification(QStringLiteral("c%1").arg(i), "REJECTION", "IRRELEVANT", "s@x.test",
                                                   "Subject"));
        }
        // Runs and flags go in through one import; the corrections were already entered one by one
        // in the loop above.
        awaitTask(a.api->syncImport(runs, flags, {}));
        a.onSignedIn();
        // This read meets the same cap of 2, so getting 5 rows shows that select itself goes on
        // past a short answer.
        QCOMPARE(a.cloudRows("scan_runs").size(), 5);
        b.onSignedIn();
        QCOMPARE(b.runAts(), runAts);
        QCOMPARE(awaitTask(b.api->getEmailFlags()), flags);
        QCOMPARE(awaitTask(b.api->getCorrections()), corrections);
    }

    void singlePushesAndDeletes() {
        Machine machine(m_stack->config(), uniqueEmail("single"), true);
        QVERIFY(machine.ready);
        awaitTask(machine.api->syncImport({runRecord("2026-02-01T10:00:00.000001", 4)}, {}, {}));
        const qint64 runId = awaitTask(machine.api->getHistory(1)).first().id;
        awaitTask(machine.sync->pushScanRun(runId));
        // Pushing the same run again must update its row, not add a second one; the count of 1
        // below checks this.
        awaitTask(machine.sync->pushScanRun(runId));
        // An id the backend does not know must neither throw nor leave a row in the cloud.
        awaitTask(machine.sync->pushScanRun(runId + 100));  // the backend has no such run
        const QJsonArray runs = machine.cloudRows("scan_runs");
        QCOMPARE(runs.size(), 1);
        const QJsonObject row = runs.first().toObject();
        // JSON numbers are read as doubles, so the 64-bit id is converted before the comparison.
        QCOMPARE(row.value("local_id").toDouble(), double(runId));
        QCOMPARE(row.value("emails_scanned").toInt(), 4);
        QCOMPARE(row.value("rejections").toInt(), 0);
        // results_json arrives as a nested object that can be walked directly, not as text to
        // parse again.
        QCOMPARE(row.value("results_json").toObject().value("interviews").toArray().size(), 1);

        awaitTask(machine.sync->pushFlag("u1", "applied"));
        // The second flag for u1 replaces the first: three pushes leave two rows, and "applied" is
        // gone.
        awaitTask(machine.sync->pushFlag("u1", "not_interested"));
        awaitTask(machine.sync->pushFlag("u2", "scheduled"));
        // The order differs from correctClassification: correct category, original category,
        // sender, subject, and the uid last. All five are strings, so the compiler will not notice
        // a mix-up.
        awaitTask(machine.sync->pushCorrection("REJECTION", "IRRELEVANT", "s@x.test", "Subj", "c1"));
        const QJsonArray flags = machine.cloudRows("email_flags");
        QCOMPARE(sortedTexts(flags, "flag"), (QStringList{"not_interested", "scheduled"}));
        // Only the form of the time is checked, because its value depends on when the test runs.
        QVERIFY(QDateTime::fromString(flags.first().toObject().value("flagged_at").toString(), Qt::ISODateWithMs)
                    .isValid());
        const QJsonObject correction = machine.cloudRows("classification_corrections").first().toObject();
        QCOMPARE(correction.value("sender").toString(), QStringLiteral("s@x.test"));
        QCOMPARE(correction.value("original_category").toString(), QStringLiteral("IRRELEVANT"));

        // The delete is by uid and must touch that row alone, so u2 has to survive it.
        awaitTask(machine.sync->deleteFlag("u1"));
        awaitTask(machine.sync->deleteCorrection("c1"));
        QCOMPARE(sortedTexts(machine.cloudRows("email_flags"), "uid"), QStringList{"u2"});
        QCOMPARE(machine.cloudRows("classification_corrections").size(), 0);
    }

    void absentCorrectionFieldsArePushedEmpty() {
        FakeHttpServer backend([](const FakeRequest& request) {
            // The correction has only a uid and a category. The cloud must still accept the pushed
            // row, which the count below shows, and its other fields must read back as empty text.
            return fakeBackend(request, R"({"corrections":[{"uid":"c9","correct_category":"REJECTION"}]})");
        });
        MachinePlaces places;
        CloudMachine cloud(m_stack->config(), places.service, places.settingsFile());
        awaitTask(cloud.auth.signUp(uniqueEmail("absent"), "correct horse", redirect));
        PostgrestTables tables(cloud.auth);
        ApiClient api(backend.url());
        api.setTokenFolder(backend.proveWithFreshToken());
        SyncService sync(api, &cloud.auth, &tables);
        awaitTask(sync.pushAll());
        const QJsonArray rows = awaitTask(tables.select({"classification_corrections", "*", {}, {}, {}}));
        QCOMPARE(rows.size(), 1);
        const QJsonObject row = rows.first().toObject();
        QCOMPARE(row.value("uid").toString(), QStringLiteral("c9"));
        QCOMPARE(row.value("subject").toString(), QString());
        QCOMPARE(row.value("sender").toString(), QString());
        QCOMPARE(row.value("original_category").toString(), QString());
    }

    // A single server stands in for both the backend and the cloud, so one request count covers
    // both. Every SyncService call used here must return before it sends anything.
    void signedOutAndLocalModeDoNothing() {
        FakeHttpServer peer([](const FakeRequest& request) { return fakeBackend(request, R"({"corrections":[]})"); });
        ApiClient api(peer.url());
        MachinePlaces places;
        CloudMachine cloud(CloudConfig{peer.url(), "key"}, places.service, places.settingsFile());
        // No account has signed in on these fresh places, so the client is left without a session.
        awaitTask(cloud.auth.initialize());
        PostgrestTables tables(cloud.auth);
        SyncService signedOut(api, &cloud.auth, &tables);
        // Local mode is a sync built with null auth and tables. Each method has to notice this
        // before it uses either pointer.
        SyncService localMode(api, nullptr, nullptr);
        for (SyncService* sync : {&signedOut, &localMode}) {
            awaitTask(sync->pushScanRun(1));
            awaitTask(sync->pushFlag("u", "applied"));
            awaitTask(sync->deleteFlag("u"));
            awaitTask(sync->pushCorrection("A", "B", "s", "t", "u"));
            awaitTask(sync->deleteCorrection("u"));
            awaitTask(sync->pushAll());
            awaitTask(sync->pullAndMerge());
        }
        QCOMPARE(peer.requests().size(), 0);
    }

    void pushFailuresAreSwallowedAndPullFailuresThrown_data() {
        // The cloudAnswer column is returned for every cloud request except the sign-in. The
        // imported column says whether the pull should succeed and send one import, or throw and
        // send none.
        QTest::addColumn<FakeResponse>("cloudAnswer");
        QTest::addColumn<bool>("imported");
        QTest::newRow("cloud hangs up") << FakeResponse::hungUp() << false;
        QTest::newRow("gateway page") << FakeResponse::text(502, "text/html", "<html>Bad Gateway</html>") << false;
        QTest::newRow("refusal") << FakeResponse::json(403, R"({"code":"42501","message":"permission denied"})")
                                 << false;
        // One row the app cannot use is left out (and named), not a reason to import nothing.
        QTest::newRow("flag that is not text")
            << FakeResponse::json(200, R"([{"uid":"u","flag":3,"local_id":1,"run_at":"x"}])") << true;
        // The same answer serves all the tables, so its one row mixes fields of several: uid and
        // flag for email_flags, run_at for scan_runs.
        QTest::newRow("well-formed rows")
            << FakeResponse::json(200, R"([{"uid":"u","flag":"applied","run_at":"x"}])") << true;
    }

    void pushFailuresAreSwallowedAndPullFailuresThrown() {
        QFETCH(FakeResponse, cloudAnswer);
        QFETCH(bool, imported);
        // The backend offers one correction, so pushAll has something to send and really meets the
        // cloud's answer; history and flags are empty.
        FakeHttpServer backend([](const FakeRequest& request) {
            return fakeBackend(request, R"({"corrections":[{"uid":"c","correct_category":"X"}]})");
        });
        FakeHttpServer cloudPeer([cloudAnswer](const FakeRequest& request) {
            // Sign-in must work in every case, or the fixture could not be built. Only the
            // requests after it get the answer under test.
            if (request.target.startsWith("/auth/v1/token"))
                return FakeResponse::json(200, R"({"access_token":"t","refresh_token":"r","expires_in":3600,)"
                                               R"("user":{"id":"8f1c2a57-0000-4000-8000-00000000000a"}})");
            return cloudAnswer;
        });
        SignedInSync signedIn(backend, cloudPeer);
        SyncService& sync = signedIn.sync;
        // These three calls stand outside the try block, so an exception that escaped from a push
        // or delete would fail the test.
        awaitTask(sync.pushFlag("u", "applied"));
        awaitTask(sync.deleteCorrection("u"));
        awaitTask(sync.pushAll());
        // A failed pull says so, and leaves the local database alone: nothing reaches the import.
        bool threw = false;
        try {
            awaitTask(sync.pullAndMerge());
        } catch (const std::exception&) {
            threw = true;
        }
        QCOMPARE(threw, !imported);
        // An import must arrive exactly once or not at all. A pull that threw only after it had
        // imported would pass the check above but fail here.
        QCOMPARE(importCalls(backend), imported ? 1 : 0);
    }

    // Whatever the cloud holds, the rows that can be used come in and the others are named in the log.
    void unusableRowsAreLeftOutAndNamed() {
        FakeHttpServer backend([](const FakeRequest& request) {
            // This has to be tested before falling through to fakeBackend, whose general answer
            // has no skipped list. The \n in the raw string is a JSON escape, so the parsed key
            // holds a real line break.
            if (request.target == "/sync/import")
                return FakeResponse::json(200, R"({"ok":true,"skipped":[{"loc":["body","scan_runs",0],)"
                                               R"("msg":"run_at is in the future"},{"loc":["body","flags",)"
                                               R"("u3\n[ServerManager] fake line"],"msg":"flag must be one of x"}]})");
            return fakeBackend(request, R"({"corrections":[]})");
        });
        FakeHttpServer cloudPeer([](const FakeRequest& request) {
            if (request.target.startsWith("/auth/v1/token"))
                return FakeResponse::json(200, R"({"access_token":"t","refresh_token":"r","expires_in":3600,)"
                                               R"("user":{"id":"8f1c2a57-0000-4000-8000-00000000000c"}})");
            // Row 0 is usable, row 1 has a number as its flag and row 2 a null uid. Row 3 is text
            // in both fields, so it passes the app's own check and is turned down only by the
            // backend.
            if (request.target.startsWith("/rest/v1/email_flags"))
                return FakeResponse::json(200, R"([{"uid":"u1","flag":"applied"},{"uid":"u2","flag":3},)"
                                               R"({"uid":null,"flag":"applied"},{"uid":"u3","flag":"boss"}])");
            return FakeResponse::json(200, "[]");
        });
        SignedInSync signedIn(backend, cloudPeer);
        SyncService& sync = signedIn.sync;
        // Capturing starts after the sign-in and before the pull, so it is in place when the pull
        // writes its line.
        LogCapture log;
        awaitTask(sync.pullAndMerge());

        QByteArray imported;
        for (const FakeRequest& request : backend.requests())
            if (request.target == "/sync/import") imported = request.body;
        // The import carries u1 and u3 but neither of the rows with a wrong type. "boss" is still
        // sent, since judging a flag's value is left to the backend.
        QCOMPARE(QJsonDocument::fromJson(imported).object().value("flags").toObject(),
                 (QJsonObject{{"u1", "applied"}, {"u3", "boss"}}));
        // The 4 is two rows dropped before the import plus two the backend skipped, listed in that
        // order. Row numbers count from 0. A skipped entry is named by its loc without "body", and
        // the line break inside the u3 key is written as "?", so its text cannot start a log line
        // of its own.
        QCOMPARE(log.startingWith("[SyncService]"),
                 QStringList{"[SyncService] 4 cloud row(s) left out: email_flags row 1: uid or flag is not text; "
                             "email_flags row 2: uid or flag is not text; scan_runs 0: run_at is in the future; "
                             "flags u3?[ServerManager] fake line: flag must be one of x"});
    }

    void requestsOnTheWire() {
        const QByteArray userId = "8f1c2a57-0000-4000-8000-00000000000b";
        FakeHttpServer backend([](const FakeRequest& request) {
            if (request.target.startsWith("/results/history"))
                return FakeResponse::json(200, R"({"history":[{"id":3,"run_at":"r3"},{"id":2,"run_at":"r2"}]})");
            // The prefix "/results/run/" is 13 characters long, so mid(13) leaves the id:
            // "/results/run/3" gives 3, which is put unquoted into the JSON as a number.
            if (request.target.startsWith("/results/run/"))
                return FakeResponse::json(200, "{\"run\":{\"id\":" + request.target.mid(13) + ",\"run_at\":\"r\"}}");
            // Answers before fakeBackend would give its empty flags, so that pushAll has a flag to
            // send.
            if (request.target.startsWith("/email/flags"))
                return FakeResponse::json(200, R"({"flags":{"f1":"applied"}})");
            return fakeBackend(request, R"({"corrections":[{"uid":"c1","correct_category":"X"}]})");
        });
        FakeHttpServer cloudPeer([userId](const FakeRequest& request) {
            if (request.target.startsWith("/auth/v1/token"))
                return FakeResponse::json(
                    200,
                    R"({"access_token":"t","refresh_token":"r","expires_in":3600,"user":{"id":")" + userId + R"("}})");
            if (request.method == "GET") return FakeResponse::json(200, "[]");
            return FakeResponse::json(201, "");
        });
        SignedInSync signedIn(backend, cloudPeer);
        SyncService& sync = signedIn.sync;
        awaitTask(sync.pushAll());
        awaitTask(sync.pullAndMerge());

        QStringList backendCalls;
        for (const FakeRequest& request : backend.requests())
            backendCalls.append(request.method + " " + request.target);
        // The push lists the history, then reads each run in the listed order, then the flags and
        // the corrections. The pull sends its import even though the cloud returned no rows.
        QCOMPARE(backendCalls,
                 (QStringList{"GET /results/history?limit=500", "GET /results/run/3", "GET /results/run/2",
                              "GET /email/flags", "GET /email/corrections", "POST /sync/import"}));
        QStringList writes;
        QList<QByteArray> reads;
        for (const FakeRequest& request : cloudPeer.requests()) {
            // Sign-in requests are skipped because they come before there is an access token to
            // check.
            if (request.target.startsWith("/auth/")) continue;
            QCOMPARE(request.headers.value("authorization"), QByteArray("Bearer t"));
            if (request.method == "GET") reads.append(request.target);
            if (request.method != "POST") continue;
            // In PostgREST this header, together with on_conflict, turns a plain insert into an
            // insert or update. Without it, a second push of the same row would be refused as a
            // duplicate.
            QCOMPARE(request.headers.value("prefer"), QByteArray("resolution=merge-duplicates"));
            writes.append(QString::fromUtf8(request.target));
        }
        // One request per run: no read looks for the run's row first.
        QCOMPARE(writes, (QStringList{"/rest/v1/scan_runs?on_conflict=user_id%2Crun_at",
                                      "/rest/v1/scan_runs?on_conflict=user_id%2Crun_at",
                                      "/rest/v1/email_flags?on_conflict=user_id%2Cuid",
                                      "/rest/v1/classification_corrections?on_conflict=user_id%2Cuid"}));
        const QByteArray mine = "&user_id=eq." + userId;
        // Each table is read once because the first answer was already empty. The id in the order
        // settles ties, such as equal run_at values, so that rows keep a fixed place from one page
        // to the next.
        QCOMPARE(reads, (QList<QByteArray>{
                            "/rest/v1/scan_runs?select=*" + mine + "&order=run_at.desc.nullslast%2Cid.asc&limit=1000",
                            "/rest/v1/email_flags?select=*" + mine + "&order=id.asc&limit=1000",
                            "/rest/v1/classification_corrections?select=*" + mine + "&order=id.asc&limit=1000"}));
    }

    // Pushes find nothing to read and end quietly; the pull cannot import and says so.
    void backendDown() {
        Machine machine(m_stack->config(), uniqueEmail("down"), true);
        QVERIFY(machine.ready);
        // Puts one row in the cloud while everything is still up; the last check looks for it.
        awaitTask(machine.sync->pushFlag("u1", "applied"));
        // The session and the cloud stay up, so whatever fails from here on comes from the local
        // backend.
        machine.backend->stop();
        awaitTask(machine.sync->pushAll());
        awaitTask(machine.sync->pushScanRun(1));
        QVERIFY_THROWS_EXCEPTION(TransportException, awaitTask(machine.sync->pullAndMerge()));
        // The flag is still there: a push that could not read the local flags must not treat them
        // as empty and clear the cloud.
        QCOMPARE(sortedTexts(machine.cloudRows("email_flags"), "uid"), QStringList{"u1"});
    }
};

// The Q_OBJECT class is defined in this .cpp file, so the moc output has to be included here,
// after the class.
QUILLORY_TEST_GUILESS_MAIN(SyncServiceTest)
#include "sync_service_test.moc"
