// The app's state object against the real backend, which scans a Dovecot mailbox with the model
// stand-in: scans started and polled, runs announced, runs of another starter noticed by the
// heartbeat, flags undone while the backend is down, a start-up before the backend listens, a
// fresh backend without accounts; and the texts of the scan notice.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include "backend_process.h"
#include "coro_test.h"
#include "fake_notifier.h"
#include "mock_peer.h"
#include "services/api_client.h"
#include "services/app_state.h"
#include "services/backend_address.h"
#include "services/cloud/local_tables.h"
#include "services/sync_service.h"

namespace {

// The build passes the script's path as a string-literal macro, which QStringLiteral needs;
// runPeer hands it to python3 as the first argument.
const QString dovecotPeer = QStringLiteral(QUILLORY_DOVECOT_PEER);

// Runs one command of the mailbox script and blocks until it ends. False covers a python3 that
// does not start, a run longer than 60 seconds, a crash and a non-zero exit code. The output is
// filled as soon as the process has ended in time, even if the result is then false.
bool runPeer(const QStringList& arguments, QByteArray* output = nullptr) {
    QProcess process;
    process.start(QStringLiteral("python3"), QStringList{dovecotPeer} + arguments);
    if (!process.waitForFinished(60'000)) return false;
    if (output) *output = process.readAllStandardOutput();
    // An exit code means something only after a normal exit, so the exit status is checked first.
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// A one-page PDF with one line of text, enough for the backend's resume reader.
QByteArray onePagePdf(const QByteArray& line) {
    // The line goes unescaped into a PDF string in parentheses, so it must not contain a backslash
    // or an unbalanced parenthesis.
    const QByteArray stream = "BT /F1 12 Tf 72 720 Td (" + line + ") Tj ET";
    // An object's number is its index plus one: catalog 1, page tree 2, font 3, page 4, content 5.
    // References such as "4 0 R" are written by hand, so moving an entry means renumbering them.
    const QList<QByteArray> objects{
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [4 0 R] /Count 1 >>",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> /Contents 5 0 R "
        ">>",
        "<< /Length " + QByteArray::number(stream.size()) + " >>\nstream\n" + stream + "\nendstream",
    };
    QByteArray pdf = "%PDF-1.4\n";
    QList<qsizetype> offsets;
    for (qsizetype i = 0; i < objects.size(); ++i) {
        // The offset is taken before the object is appended, because the cross-reference table
        // must point at the object's first byte. The first is 9, the length of the header line
        // with its newline.
        offsets.append(pdf.size());
        pdf += QByteArray::number(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const qsizetype xref = pdf.size();
    // The table has one entry more than there are objects, because entry 0 is the head of the free
    // list: five objects give "0 6".
    pdf += "xref\n0 " + QByteArray::number(objects.size() + 1) + "\n0000000000 65535 f \n";
    // The format demands entries of exactly 20 bytes. Ten zero-padded digits, such as 0000000009
    // for the first object, are followed by ten more bytes, counting the space before the newline.
    for (qsizetype offset : offsets) pdf += QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
    pdf += "trailer\n<< /Size " + QByteArray::number(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           QByteArray::number(xref) + "\n%%EOF\n";
    return pdf;
}

// The model's answer for one message, as a JSON object that initTestCase pastes into the mock's
// rules. The category is inserted without escaping, so it has to be a plain word; the other values
// are the same for the three messages.
QByteArray classification(const char* category) {
    return QByteArray(R"({"category": ")") + category +
           R"(", "priority": 2, "summary": "s", "action": "a", "company": "Acme", "role": "Engineer",
               "salary_mentioned": false, "salary_ok": true, "resume_match": true, "jobs": []})";
}

// Fills the groups with default-constructed items, since the notice texts under check depend on
// how many there are and not on their content.
ScanResults resultsWith(int interviews, int listings, int rejections) {
    ScanResults results;
    for (int i = 0; i < interviews; ++i) results.interviews.append(EmailItem{});
    for (int i = 0; i < listings; ++i) results.jobListings.append(EmailItem{});
    for (int i = 0; i < rejections; ++i) results.rejections.append(EmailItem{});
    return results;
}

// Everything one AppState needs besides the backend.
struct StateRig {
    // Wires up an AppState whose files lie in dataDir. The update checker is pointed at a loopback
    // port, so it asks no public server. With the default heartbeat of 300 ms the state soon
    // notices outside changes; a caller that passes an hour in effect switches the heartbeat off
    // for its scenario.
    StateRig(const QUrl& backend, int port, const QString& executable, const QString& dataDir,
             std::chrono::milliseconds heartbeat = std::chrono::milliseconds(300))
        : api(backend),
          sync(api, nullptr, nullptr),
          tables(QDir(dataDir).filePath("scout.sqlite")),
          updates(QUrl(QStringLiteral("http://127.0.0.1:%1").arg(freePort()))) {
        AppStateServices services;
        // Has to come before the AppState is created: its first request is already in flight when
        // the constructor returns, as scansAreStartedPolledAndAnnounced checks.
        api.setTokenFolder(dataDir);
        // The services are handed over as plain pointers to the rig's own members, so the rig must
        // outlive any use the state makes of them.
        services.api = &api;
        services.sync = &sync;
        services.scoutTables = &tables;
        services.notifier = &notifier;
        services.updateChecker = &updates;
        services.serverPlaces = ServerPlaces{executable, dataDir, port};
        services.candidateSettingPath = QDir(dataDir).filePath("scout_profile.json");
        AppStateTiming timing;
        timing.heartbeat = heartbeat;
        // A short poll interval lets a running scan's end be seen within about a tenth of a
        // second.
        timing.poll = std::chrono::milliseconds(100);
        state = std::make_unique<AppState>(services, timing);
    }
    // Disposes of the state while the api, the tables and the notifier it points to still exist;
    // the members are destroyed after this body.
    ~StateRig() { state->dispose(); }

    // The order of these members matters. They are built from top to bottom, so api exists before
    // sync takes it, and destroyed from bottom to top, so state goes before the services it points
    // to.
    ApiClient api;
    SyncService sync;
    LocalTables tables;
    UpdateChecker updates;
    FakeNotifier notifier;
    std::unique_ptr<AppState> state;
};

}  // namespace

// Qt Test runs initTestCase once before the first scenario, init before each one and
// cleanupTestCase at the end; the other slots run in the order they are declared. Scenarios on the
// shared backend use one data folder and one mailbox, so stored runs pile up from one to the next.
// They therefore compare with a run count taken at their start, and call ensureStoredRun when they
// need a run, so that each can also be run alone.
class AppStateTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Rows hold the three counts, then title and body. A single interview is enough for the
    // interview title, whatever the other counts are; without one, listings or rejections give the
    // plain title.
    void scanNotice_data() {
        QTest::addColumn<int>("interviews");
        QTest::addColumn<int>("listings");
        QTest::addColumn<int>("rejections");
        QTest::addColumn<QString>("title");  // empty: nothing is posted
        QTest::addColumn<QString>("body");
        const QString interview = QString::fromUtf8("🎯 Quillory — Interview Request!");
        const QString complete = QString::fromUtf8("📬 Quillory — Scan Complete");
        QTest::newRow("nothing relevant") << 0 << 0 << 0 << QString() << QString();
        // Shows two rules of the body at once: a group with a count of zero is left out, here the
        // listings, and the noun follows its number, "1 interview" but "3 rejections".
        QTest::newRow("1 interview, 3 rejections")
            << 1 << 0 << 3 << interview << QString::fromUtf8("1 interview · 3 rejections");
        QTest::newRow("all three groups")
            << 2 << 1 << 1 << interview << QString::fromUtf8("2 interviews · 1 listing · 1 rejection");
        QTest::newRow("listings only") << 0 << 5 << 0 << complete << QString("5 listings");
        QTest::newRow("one rejection") << 0 << 0 << 1 << complete << QString("1 rejection");
    }

    void scanNotice() {
        QFETCH(int, interviews);
        QFETCH(int, listings);
        QFETCH(int, rejections);
        QFETCH(QString, title);
        QFETCH(QString, body);
        const std::optional<ScanNotice> notice = scanCompleteNotice(resultsWith(interviews, listings, rejections));
        // An empty title in the row stands for "no notice", so presence is compared before the
        // notice is dereferenced; rows without one end at the return below.
        QCOMPARE(notice.has_value(), !title.isEmpty());
        if (!notice) return;
        QCOMPARE(notice->title, title);
        QCOMPARE(notice->body, body);
    }

    // Having no results is a separate case from results with empty groups, which the "nothing
    // relevant" row covers.
    void noResultsPostNothing() { QVERIFY(!scanCompleteNotice(std::nullopt)); }

    // Between the uid and the suffix stands U+200B, the zero-width space. It cannot be seen in
    // printed output, so two keys that look alike may still differ.
    void jobFlagKeys() { QCOMPARE(AppState::jobFlagKey("U", 2), QString("U") + QChar(0x200B) + QString("::job::2")); }

    void freshBackendHasNoAccountToScan() {
        QTemporaryDir data;
        BackendProcess backend(data.path());
        QVERIFY(backend.waitReady());
        // The heartbeat of an hour keeps periodic requests out, so the values checked below come
        // from the first load.
        StateRig rig(backend.clientUrl(), backend.port(), serverBinary(), data.path(), std::chrono::hours(1));
        awaitTask(rig.state->initialLoadFinished());
        QVERIFY(rig.state->serverOnline());
        // The status field keeps its meaning (no enabled account counts as configured)…
        const QJsonObject status = awaitTask(rig.api.getStatus());
        QCOMPARE(status.value("accounts_configured"), QJsonValue(true));
        QCOMPARE(status.value("accounts_count"), QJsonValue(0));
        // …while the value the screens read says there is nothing to scan yet.
        QCOMPARE(rig.state->accountsCount(), 0);
        QVERIFY(!rig.state->accountsConfigured());
    }

    // ServerManager launches the backend while the state object's first load already runs: that
    // load finds nobody listening, so everything is read again once the backend answers.
    void coldStartReadsTheBackendOnceItRuns() {
        // Declared outside the inner block because two backends use the folder in turn: the first
        // is filled through its API and stopped, the second is launched on what the first left
        // behind.
        QTemporaryDir data;
        QString runAt;
        {
            BackendProcess backend(data.path());
            QVERIFY(backend.waitReady());
            ApiClient setup(backend.clientUrl());
            setup.setTokenFolder(backend.dataDir());
            awaitTask(setup.saveConfig(QJsonObject{{"theme_mode", "dark"}}));
            const QJsonObject results{{"interviews", QJsonArray{QJsonObject{{"uid", "m1"}, {"subject", "Call"}}}},
                                      {"job_listings", QJsonArray{}},
                                      {"rejections", QJsonArray{}},
                                      {"irrelevant", QJsonArray{}}};
            const QJsonObject run{{"run_at", "2026-12-01T09:00:00"}, {"interviews", 1}, {"results", results}};
            const QJsonObject correction{{"uid", "m1"},
                                         {"subject", "Call"},
                                         {"sender", "r@example.com"},
                                         {"original_category", "IRRELEVANT"},
                                         {"correct_category", "INTERVIEW_REQUEST"}};
            // The run, the flag and the correction all carry the uid m1. Each is looked up again
            // after the restart, which shows that the late read covers history, flags and
            // corrections.
            awaitTask(setup.syncImport(QJsonArray{run}, {{"m1", "applied"}}, QJsonArray{correction}));
            backend.stop();
        }
        const int port = freePort();
        // The launched backend inherits its port from the environment, so the variable must be set
        // before the rig exists, and to the same number as in the client's address.
        qputenv("QUILLORY_PORT", QByteArray::number(port));
        StateRig rig(BackendAddress::clientBaseUrl(port), port, serverBinary(), data.path(), std::chrono::hours(1));
        AppState& state = *rig.state;
        awaitTask(state.initialLoadFinished());
        QTRY_COMPARE_WITH_TIMEOUT(state.serverManager().status(), ServerStatus::Running, 60'000);
        // The hourly heartbeat cannot fire within this minute, so the second read has to follow
        // from the launched backend coming up.
        QTRY_COMPARE_WITH_TIMEOUT(state.history().size(), 1, 60'000);
        // Waited for separately, since the configuration may arrive later than the history.
        QTRY_COMPARE(state.themeMode(), ThemeMode::Dark);
        QVERIFY(state.serverOnline());
        QCOMPARE(state.config().value("theme_mode").toString(), QString("dark"));
        QCOMPARE(state.flags().value("m1"), QString("applied"));
        QCOMPARE(state.corrections().value("m1"), QString("INTERVIEW_REQUEST"));
        QVERIFY(state.latestResults().has_value());
        QCOMPARE(state.displayedResults()->interviews.size(), 1);
        QCOMPARE(state.lastSeenRunId(), state.history()[0].id);
        // The stored run is what the app started with, not a scan that just ended.
        awaitTask(state.detectNewRun());
        QVERIFY(rig.notifier.shown.isEmpty());
        const qint64 pid = state.serverManager().processId();
        QVERIFY(pid > 0);  // launched, not attached
        // Awaited so that the launched backend has been told to stop before its data folder is
        // removed at the end of the scenario.
        awaitTask(state.serverManager().stop());
        // The variable belongs to the whole process; left set, it would reach the backends started
        // by later scenarios.
        qunsetenv("QUILLORY_PORT");
    }

    // ---- against a backend that scans a Dovecot mailbox with the model stand-in ----
    // The peers and the configured backend are shared; each scenario brings what it needs.

    void initTestCase() {
        // A failed check here ends the set-up, and Qt Test then skips the scenarios. The steps
        // build on each other: mailbox, model mock, environment, backend, and last the account and
        // resume saved through the backend's API.
        QVERIFY(m_mail.isValid() && m_data.isValid());
        m_imapPort = freePort();
        QVERIFY(runPeer({"init", m_mail.path(), "--port", QString::number(m_imapPort)}));
        QVERIFY(runPeer({"user", m_mail.path(), "alice", "s3cret"}));
        QStringList files;
        const QStringList subjects{"Phone screen", "Rejected", "Promo"};
        for (int i = 0; i < subjects.size(); ++i) {
            const QString path = QDir(m_mail.path()).filePath(QString("%1.eml").arg(i));
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            // Dates count back from now, one minute per message: the first is one minute old, the
            // third three minutes.
            const QByteArray date =
                QDateTime::currentDateTimeUtc().addSecs(-60 * (i + 1)).toString(Qt::RFC2822Date).toUtf8();
            // The file object goes out of scope at the end of each pass, which flushes and closes
            // it before the add command reads the messages.
            file.write("From: r@example.com\r\nTo: me@example.com\r\nSubject: " + subjects[i].toUtf8() +
                       "\r\nDate: " + date + "\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nAbout " +
                       subjects[i].toUtf8() + "\r\n");
            files.append(path);
        }
        QVERIFY(runPeer(QStringList{"add", m_mail.path(), "alice", "INBOX"} + files));
        QVERIFY(runPeer({"start", m_mail.path()}));
        // Set only once the start has succeeded, so cleanupTestCase does not try to stop a server
        // that did not come up.
        m_dovecotStarted = true;

        m_claude = std::make_unique<MockPeer>(mockAnthropicBinary());
        QVERIFY(m_claude->isRunning());
        // The subject decides the answer: "Phone screen" is an interview, "Rejected" a rejection,
        // "Promo" irrelevant. Later expectations rest on this: a full scan sees 3 messages and
        // announces "1 interview · 1 rejection".
        m_claude->post("/_mock/rules",
                       "[{\"match\": {\"subject_contains\": \"Phone screen\"}, \"answer\": {\"json\": " +
                           classification("INTERVIEW_REQUEST") +
                           "}}, {\"match\": {\"subject_contains\": \"Rejected\"}, \"answer\": {\"json\": " +
                           classification("REJECTION") +
                           "}}, {\"match\": {\"subject_contains\": \"Promo\"}, \"answer\": {\"json\": " +
                           classification("IRRELEVANT") + "}}]");
        // A child process gets its environment when it starts, so both variables are set before
        // startBackend. They stay set, and restarted backends find them too.
        qputenv("ANTHROPIC_BASE_URL", m_claude->url().toString().toUtf8());
        qputenv("QUILLORY_CA_FILE", QDir(m_mail.path()).filePath("ca.crt").toUtf8());

        // Chosen once and kept, so a restarted backend answers at the address that existing
        // clients already hold.
        m_port = freePort();
        startBackend();
        QVERIFY(m_backend->waitReady());
        ApiClient setup(m_backend->clientUrl());
        setup.setTokenFolder(m_backend->dataDir());
        // Name, password and port must match what the mailbox script was given above.
        const QJsonObject account{{"label", "Work"},
                                  {"address", "alice"},
                                  {"password", "s3cret"},
                                  {"imap_host", "localhost"},
                                  {"imap_port", m_imapPort}};
        awaitTask(setup.saveConfig(QJsonObject{{"anthropic_api_key", "sk-test"}, {"accounts", QJsonArray{account}}}));
        const QString path = awaitTask(setup.uploadResume("cv.pdf", onePagePdf("Jane Doe, C++ engineer")));
        awaitTask(setup.addResume("CV", path));
    }

    // Also runs when initTestCase failed half-way, which is why an empty backend pointer and an
    // unstarted mailbox server are both allowed for.
    void cleanupTestCase() {
        m_backend.reset();
        if (m_dovecotStarted) runPeer({"stop", m_mail.path()});
    }

    // A scenario that stopped the backend leaves it stopped; the next one finds it running.
    void init() {
        // A status of 200 means the shared backend still answers. Otherwise a new one starts on
        // the same folder and port, with the stored runs and configuration still there.
        if (!m_backend || statusCode(m_port) == 200) return;
        startBackend();
        QVERIFY(m_backend->waitReady());
    }

    void scansAreStartedPolledAndAnnounced() {
        ApiClient api(m_backend->clientUrl());
        api.setTokenFolder(m_backend->dataDir());
        awaitTask(api.resetSeenEmails());  // the mailbox's three messages are new again
        StateRig rig(m_backend->clientUrl(), m_port, serverBinary(), m_data.path());
        AppState& state = *rig.state;
        QVERIFY(state.loading());  // the first status request is in flight
        awaitTask(state.initialLoadFinished());
        QVERIFY(state.serverOnline());
        QVERIFY(!state.loading());
        QVERIFY(state.apiKeySet());
        QVERIFY(state.accountsConfigured());
        QVERIFY(state.resumeReady());
        const qsizetype runsBefore = state.history().size();
        // History lists the newest run first, so its first entry is the last seen one; 0 stands
        // for no run at all.
        QCOMPARE(state.lastSeenRunId(), runsBefore == 0 ? 0 : state.history()[0].id);

        // The coroutine runs up to its first suspension as part of the call, so the progress text
        // and the scanning state can be checked before the task is awaited.
        QCoro::Task<void> starting = state.startScan();
        QCOMPARE(state.scanProgress(), QString::fromUtf8("Starting…"));
        QVERIFY(state.scanning());
        awaitTask(std::move(starting));
        // The notice serves as the sign that the scan has been polled to its end and its results
        // taken in.
        QTRY_COMPARE_WITH_TIMEOUT(rig.notifier.shown.size(), 1, 120'000);
        QCOMPARE(rig.notifier.shown[0].title, QString::fromUtf8("🎯 Quillory — Interview Request!"));
        QCOMPARE(rig.notifier.shown[0].body, QString::fromUtf8("1 interview · 1 rejection"));
        QVERIFY(!state.scanning());
        QVERIFY(!state.polling());
        QCOMPARE(state.scanError(), std::nullopt);
        QCOMPARE(state.history().size(), runsBefore + 1);
        QCOMPARE(state.lastSeenRunId(), state.history()[0].id);
        QVERIFY(state.latestResults().has_value());
        QCOMPARE(state.latestResults()->interviews.size(), 1);
        QCOMPARE(state.displayedResults()->interviews.size(), 1);
        QCOMPARE(state.totalSeen(), 3);
    }

    void runsFlagsCorrectionsAndTheme() {
        QVERIFY(ensureStoredRun() > 0);
        StateRig rig(m_backend->clientUrl(), m_port, serverBinary(), m_data.path());
        AppState& state = *rig.state;
        awaitTask(state.initialLoadFinished());

        awaitTask(state.setFlag("u1", "applied"));
        QCOMPARE(state.flags().value("u1"), QString("applied"));
        // Read back through the API as well, which proves that the backend stored the flag and the
        // state did not merely remember it.
        QCOMPARE(awaitTask(rig.api.getEmailFlags()).value("u1"), QString("applied"));

        // An older run chosen in the history, then the latest again without a request.
        const qint64 runId = state.history()[0].id;
        // The run picked here is the newest, so the explicit choice and the cleared one below show
        // the same scan: one rejection and one interview.
        awaitTask(state.selectRun(runId));
        QCOMPARE(state.selectedRunId(), std::optional<qint64>(runId));
        QCOMPARE(state.displayedResults()->rejections.size(), 1);
        awaitTask(state.selectRun(std::nullopt));
        QCOMPARE(state.displayedResults()->interviews.size(), 1);

        // A copy, because adding and undoing the correction may change the lists inside the state
        // while the uid is still needed.
        EmailItem email = state.latestResults()->rejections[0];
        awaitTask(state.addCorrection(email, "INTERVIEW_REQUEST"));
        QCOMPARE(state.corrections().value(email.uid), QString("INTERVIEW_REQUEST"));
        QCOMPARE(awaitTask(rig.api.getCorrections()).value(email.uid), QString("INTERVIEW_REQUEST"));
        awaitTask(state.undoCorrection(email.uid));
        QVERIFY(!state.corrections().contains(email.uid));
        QVERIFY(!awaitTask(rig.api.getCorrections()).contains(email.uid));

        awaitTask(state.setThemeMode(ThemeMode::Dark));
        QCOMPARE(state.themeMode(), ThemeMode::Dark);
        QCOMPARE(state.config().value("theme_mode").toString(), QString("dark"));
        QCOMPARE(awaitTask(rig.api.getConfig()).value("theme_mode").toString(), QString("dark"));

        // No job-source keys in the backend's configuration: the scout does not start.
        awaitTask(state.runScout());
        QCOMPARE(state.scout().status(),
                 QString("Error: No job-source API keys configured. Add JSearch or Adzuna credentials in Settings."));
    }

    // Backend down: every change shows at once and is taken back when the request fails.
    void changesAreTakenBackWhileTheBackendIsDown() {
        QVERIFY(ensureStoredRun() > 0);
        StateRig rig(m_backend->clientUrl(), m_port, serverBinary(), m_data.path());
        AppState& state = *rig.state;
        awaitTask(state.initialLoadFinished());
        // Set while the backend still answers, so the failed changes below have a stored value to
        // fall back to.
        awaitTask(state.setFlag("u1", "applied"));
        const qint64 seen = state.totalSeen();
        QVERIFY(seen > 0);

        m_backend->stop();
        // The new value is visible between the call and the await; once the request has failed,
        // the flag is "applied" again.
        QCoro::Task<void> changing = state.setFlag("u1", "responded");
        QCOMPARE(state.flags().value("u1"), QString("responded"));
        awaitTask(std::move(changing));
        QCOMPARE(state.flags().value("u1"), QString("applied"));
        QCoro::Task<void> removing = state.removeFlag("u1");
        QVERIFY(!state.flags().contains("u1"));
        awaitTask(std::move(removing));
        QCOMPARE(state.flags().value("u1"), QString("applied"));
        QCoro::Task<void> jobFlag = state.setJobFlag("u1", 2, "applied");
        QCOMPARE(state.jobFlag("u1", 2), std::optional<QString>("applied"));
        // The second argument is the number of jobs, not an index: 3 covers the indexes 0 to 2 and
        // finds the flag on job 2, while 2 covers 0 and 1 and misses it.
        QVERIFY(state.hasAnyJobApplied("u1", 3));
        QVERIFY(!state.hasAnyJobApplied("u1", 2));
        awaitTask(std::move(jobFlag));
        // There was no flag before the change, so taking it back means removing the entry.
        QCOMPARE(state.jobFlag("u1", 2), std::nullopt);
        QCOMPARE(state.appliedJobCount("u1", 3), 0);

        awaitTask(state.startScan());
        QVERIFY(!state.scanning());
        QVERIFY2(state.scanError().value_or("").startsWith("ClientException: "),
                 qPrintable(state.scanError().value_or("none")));
        awaitTask(state.runScout());
        const QString unavailable = "Cannot reach the Quillory server at " + rig.api.baseUrl().toString() +
                                    ". Start it from Settings → Backend Server.";
        QCOMPARE(state.scout().lastError(), std::optional<QString>(unavailable));
        QCOMPARE(state.scout().status(), "Error: " + unavailable);
        QVERIFY(!state.scout().isRunning());
        awaitTask(state.refreshStatus());
        QVERIFY(!state.serverOnline());
        QCOMPARE(state.totalSeen(), seen);  // the last answer's values stay on screen
    }

    // A state object that started while the backend was down has taken in no run; the first
    // status answer that reaches the backend reads everything, and the stored run is not news.
    void startedWhileDownReadsEverythingOnceTheBackendAnswers() {
        // Kept from the time the backend was up, to be compared later with what the state reads by
        // itself.
        const qint64 newest = ensureStoredRun();
        QVERIFY(newest > 0);
        ApiClient api(m_backend->clientUrl());
        api.setTokenFolder(m_backend->dataDir());
        awaitTask(api.saveConfig(QJsonObject{{"theme_mode", "dark"}}));
        m_backend->stop();
        // The executable does not exist, so the state cannot launch a backend of its own and stays
        // offline until startBackend below.
        StateRig rig(m_backend->clientUrl(), m_port, QStringLiteral("/nonexistent/server"), m_data.path());
        AppState& state = *rig.state;
        awaitTask(state.initialLoadFinished());
        QVERIFY(!state.serverOnline());
        QCOMPARE(state.lastSeenRunId(), 0);
        QVERIFY(state.history().isEmpty());
        startBackend();
        QVERIFY(m_backend->waitReady());
        // Nothing calls the state here: the heartbeat of 300 ms has to find the backend and set
        // off the full read.
        QTRY_COMPARE_WITH_TIMEOUT(state.lastSeenRunId(), newest, 60'000);
        QVERIFY(state.serverOnline());
        QVERIFY(!state.history().isEmpty());
        QCOMPARE(state.themeMode(), ThemeMode::Dark);
        awaitTask(state.detectNewRun());
        QVERIFY(rig.notifier.shown.isEmpty());

        // A scan started by someone else (the scheduler) is noticed, polled and announced.
        const qsizetype runsBefore = state.history().size();
        // These requests go through a separate client, so the state has no part in starting the
        // scan and must learn of it from the status.
        awaitTask(api.resetSeenEmails());
        awaitTask(api.startScan());
        QTRY_COMPARE_WITH_TIMEOUT(rig.notifier.shown.size(), 1, 120'000);
        QCOMPARE(rig.notifier.shown[0].body, QString::fromUtf8("1 interview · 1 rejection"));
        QCOMPARE(state.history().size(), runsBefore + 1);
        QCOMPARE(state.lastSeenRunId(), state.history()[0].id);
        QVERIFY(!state.scanning());
    }

    // Coming back to the foreground looks for runs made meanwhile; no heartbeat runs here.
    void comingBackToTheForegroundLooksForNewRuns() {
        QVERIFY(ensureStoredRun() > 0);
        StateRig rig(m_backend->clientUrl(), m_port, serverBinary(), m_data.path(), std::chrono::hours(1));
        AppState& state = *rig.state;
        awaitTask(state.initialLoadFinished());
        const qint64 seen = state.lastSeenRunId();
        const qsizetype runsBefore = state.history().size();
        QCOMPARE(seen, state.history()[0].id);
        ApiClient other(m_backend->clientUrl());
        other.setTokenFolder(m_backend->dataDir());
        awaitTask(other.resetSeenEmails());
        awaitTask(other.startScan());
        // Waits through the other client for the scan to end, so the state is left with a finished
        // run it has not yet heard of.
        QTRY_VERIFY_WITH_TIMEOUT(!awaitTask(other.getScanStatus()).value("running").toBool(), 120'000);
        // Called by name through the meta-object, so a renamed handler or a changed parameter type
        // fails at run time and not when compiling. Going inactive must announce nothing; the
        // switch to active sets off the look for new runs.
        QMetaObject::invokeMethod(&state, "handleApplicationState",
                                  Q_ARG(Qt::ApplicationState, Qt::ApplicationInactive));
        QVERIFY(rig.notifier.shown.isEmpty());
        QMetaObject::invokeMethod(&state, "handleApplicationState", Q_ARG(Qt::ApplicationState, Qt::ApplicationActive));
        QTRY_COMPARE_WITH_TIMEOUT(rig.notifier.shown.size(), 1, 60'000);
        QCOMPARE(rig.notifier.shown[0].title, QString::fromUtf8("🎯 Quillory — Interview Request!"));
        QVERIFY(state.lastSeenRunId() > seen);
        QCOMPARE(state.history().size(), runsBefore + 1);
    }

private:
    // The new process object is built before the old one is released, so the previous backend must
    // already have stopped and freed the port.
    void startBackend() { m_backend = std::make_unique<BackendProcess>(m_data.path(), m_port); }

    // The id of the newest stored run, after a scan of the mailbox when there is none yet.
    qint64 ensureStoredRun() {
        // Asks for the newest run alone and returns at once if there is one. Otherwise it scans
        // and waits up to two minutes. The result is 0 if there is still no run, so callers check
        // for a value above zero.
        ApiClient api(m_backend->clientUrl());
        api.setTokenFolder(m_backend->dataDir());
        QList<ScanRun> newest = awaitTask(api.getHistory(1));
        if (!newest.isEmpty()) return newest.first().id;
        awaitTask(api.resetSeenEmails());
        awaitTask(api.startScan());
        QTest::qWaitFor([&] { return !awaitTask(api.getScanStatus()).value("running").toBool(); }, 120'000);
        newest = awaitTask(api.getHistory(1));
        return newest.isEmpty() ? 0 : newest.first().id;
    }

    // Both folders are declared before the mock and the backend, and so are removed after those
    // two are gone.
    QTemporaryDir m_mail;
    QTemporaryDir m_data;
    int m_imapPort = 0;
    int m_port = 0;
    bool m_dovecotStarted = false;
    std::unique_ptr<MockPeer> m_claude;
    std::unique_ptr<BackendProcess> m_backend;
};

// Runs without a GUI application and so needs no display; that is why the foreground scenario
// passes the application states in by hand.
QTEST_GUILESS_MAIN(AppStateTest)
#include "app_state_test.moc"
