#include "app_state_rig.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QProcess>
#include <QTest>

#include "coro_test.h"

namespace {

const QString dovecotPeer = QStringLiteral(QUILLORY_DOVECOT_PEER);

// Blocks for up to 60 seconds. A script that cannot be started, times out, crashes or exits with a
// nonzero code gives false; output is filled even when the exit code is bad.
bool runPeer(const QStringList& arguments, QByteArray* output = nullptr) {
    QProcess process;
    process.start(QStringLiteral("python3"), QStringList{dovecotPeer} + arguments);
    if (!process.waitForFinished(60'000)) return false;
    if (output) *output = process.readAllStandardOutput();
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// The category is pasted in unescaped, so it must not contain quotes or backslashes.
QByteArray classification(const char* category) {
    return QByteArray(R"({"category": ")") + category +
           R"(", "priority": 2, "summary": "s", "action": "a", "company": "Acme", "role": "Engineer",
               "salary_mentioned": false, "salary_ok": true, "resume_match": true, "jobs": []})";
}

}  // namespace

// The emails are blank because only the list sizes matter here.
ScanResults resultsWith(int interviews, int listings, int rejections) {
    ScanResults results;
    for (int i = 0; i < interviews; ++i) results.interviews.append(EmailItem{});
    for (int i = 0; i < listings; ++i) results.jobListings.append(EmailItem{});
    for (int i = 0; i < rejections; ++i) results.rejections.append(EmailItem{});
    return results;
}

// The members are built in the header's order, so api exists before sync takes it. The update
// checker gets a free loopback port to keep it off the network.
StateRig::StateRig(const QUrl& backend, int port, const QString& executable, const QString& dataDir,
                   std::chrono::milliseconds heartbeat)
    : api(backend),
      sync(api, nullptr, nullptr),
      tables(QDir(dataDir).filePath("scout.sqlite")),
      updates(QUrl(QStringLiteral("http://127.0.0.1:%1").arg(freePort()))) {
    AppStateServices services;
    // Has to come before the AppState is made, since that sends its first request at once.
    api.setTokenFolder(dataDir);
    services.api = &api;
    services.sync = &sync;
    services.scoutTables = &tables;
    services.notifier = &notifier;
    services.updateChecker = &updates;
    services.serverPlaces = ServerPlaces{executable, dataDir, port};
    services.candidateSettingPath = QDir(dataDir).filePath("scout_profile.json");
    AppStateTiming timing;
    timing.heartbeat = heartbeat;
    timing.poll = std::chrono::milliseconds(100);
    state = std::make_unique<AppState>(services, timing);
}

StateRig::~StateRig() {
    state->dispose();
}

// The backend goes first, while its mail server and model still run. The peer is stopped here in
// the body because the mail folder it needs is deleted with the members afterwards.
ScanningWorld::~ScanningWorld() {
    m_backend.reset();
    if (m_dovecotStarted) runPeer({"stop", m_mail.path()});
}

QString ScanningWorld::start() {
    if (!m_mail.isValid() || !m_data.isValid()) return QStringLiteral("no temporary folders");
    m_imapPort = freePort();
    if (!runPeer({"init", m_mail.path(), "--port", QString::number(m_imapPort)}))
        return QStringLiteral("Dovecot peer: init failed");
    if (!runPeer({"user", m_mail.path(), "alice", "s3cret"})) return QStringLiteral("Dovecot peer: user failed");
    QStringList files;
    const QStringList subjects{"Phone screen", "Rejected", "Promo"};
    for (int i = 0; i < subjects.size(); ++i) {
        const QString path = QDir(m_mail.path()).filePath(QString("%1.eml").arg(i));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly)) return QStringLiteral("cannot write ") + path;
        // One, two and three minutes ago, so the messages have distinct dates and the first
        // subject is the newest.
        const QByteArray date =
            QDateTime::currentDateTimeUtc().addSecs(-60 * (i + 1)).toString(Qt::RFC2822Date).toUtf8();
        file.write("From: r@example.com\r\nTo: me@example.com\r\nSubject: " + subjects[i].toUtf8() + "\r\nDate: " +
                   date + "\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nAbout " + subjects[i].toUtf8() + "\r\n");
        files.append(path);
    }
    if (!runPeer(QStringList{"add", m_mail.path(), "alice", "INBOX"} + files))
        return QStringLiteral("Dovecot peer: add failed");
    if (!runPeer({"start", m_mail.path()})) return QStringLiteral("Dovecot peer: start failed");
    // Set only after a successful start, so that the destructor does not stop a server that never
    // ran.
    m_dovecotStarted = true;

    m_claude = std::make_unique<MockPeer>(mockAnthropicBinary());
    if (!m_claude->isRunning()) return QStringLiteral("the model stand-in did not start");
    m_claude->post("/_mock/rules", "[{\"match\": {\"subject_contains\": \"Phone screen\"}, \"answer\": {\"json\": " +
                                       classification("INTERVIEW_REQUEST") +
                                       "}}, {\"match\": {\"subject_contains\": \"Rejected\"}, \"answer\": {\"json\": " +
                                       classification("REJECTION") +
                                       "}}, {\"match\": {\"subject_contains\": \"Promo\"}, \"answer\": {\"json\": " +
                                       classification("IRRELEVANT") + "}}]");
    // The environment is inherited when a process starts, so both variables must be set before
    // startBackend(); they stay set for later restarts too.
    qputenv("ANTHROPIC_BASE_URL", m_claude->url().toString().toUtf8());
    qputenv("QUILLORY_CA_FILE", QDir(m_mail.path()).filePath("ca.crt").toUtf8());

    m_port = freePort();
    startBackend();
    if (!m_backend->waitReady()) return QStringLiteral("the backend did not become ready");
    ApiClient setup(m_backend->clientUrl());
    setup.setTokenFolder(m_backend->dataDir());
    // The login matches the mailbox user created above.
    const QJsonObject account{{"label", "Work"},
                              {"address", "alice"},
                              {"password", "s3cret"},
                              {"imap_host", "localhost"},
                              {"imap_port", m_imapPort}};
    awaitTask(setup.saveConfig(QJsonObject{{"anthropic_api_key", "sk-test"}, {"accounts", QJsonArray{account}}}));
    const QString path = awaitTask(setup.uploadResume("cv.pdf", onePagePdf("Jane Doe, C++ engineer")));
    awaitTask(setup.addResume("CV", path));
    return {};
}

// True without a restart when there is no backend yet or it answers 200; otherwise a new one is
// started and waited for.
bool ScanningWorld::ensureBackendRunning() {
    if (!m_backend || statusCode(m_port) == 200) return true;
    startBackend();
    return m_backend->waitReady();
}

void ScanningWorld::startBackend() {
    // The new process is created before the old object is destroyed, and both use the same port,
    // so the previous backend must have stopped by now.
    m_backend = std::make_unique<BackendProcess>(m_data.path(), m_port);
}

// Gives 0 when the scan outlasts two minutes or stores nothing, which callers test with > 0. An
// existing run is returned without scanning.
qint64 ScanningWorld::ensureStoredRun() {
    ApiClient api(m_backend->clientUrl());
    api.setTokenFolder(m_backend->dataDir());
    QList<ScanRun> newest = awaitTask(api.getHistory(1));
    if (!newest.isEmpty()) return newest.first().id;
    // Messages an earlier scan has seen count as new again, so this scan has something to
    // classify.
    awaitTask(api.resetSeenEmails());
    awaitTask(api.startScan());
    if (!QTest::qWaitFor([&] { return !awaitTask(api.getScanStatus()).value("running").toBool(); }, 120'000)) return 0;
    newest = awaitTask(api.getHistory(1));
    return newest.isEmpty() ? 0 : newest.first().id;
}
