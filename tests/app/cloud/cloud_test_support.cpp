/*
 * Starts a throwaway cloud stack for the tests and builds the client side that talks to it. The
 * stack's constructor runs the start script to its end and keeps the KEY=value lines it printed;
 * the config, the running check and the stop all read that one map. A client machine takes its
 * credential-store name and preferences file from places drawn at random, so tests on one
 * credential store stay apart. The keychain and browser helpers block their caller until the
 * answer is in.
 */
#include "cloud_test_support.h"

#include <qt6keychain/keychain.h>
#include <QCoreApplication>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QProcess>
#include <QUuid>

#include "coro_test.h"

namespace {

QString script(const char* name) {
    return QStringLiteral(QUILLORY_CLOUD_EMULATOR_SCRIPTS "/") + QLatin1String(name);
}

}  // namespace

EmulatorStack::EmulatorStack(const QStringList& emulatorArguments) {
    QProcess start;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QUILLORY_CLOUD_EMULATOR_BIN"), QStringLiteral(QUILLORY_CLOUD_EMULATOR_BIN));
    // Should this test die without stopping the stack, the stack follows it.
    environment.insert(QStringLiteral("QUILLORY_CLOUD_EMULATOR_OWNER_PID"),
                       QString::number(QCoreApplication::applicationPid()));
    start.setProcessEnvironment(environment);
    start.start(QStringLiteral("bash"), QStringList{script("start")} + emulatorArguments);
    // A timeout and a non-zero exit end alike: stderr becomes the failure text and m_values stays
    // empty, so isRunning() is false and stop() has nothing to do. The second wait reaps the
    // killed bash before the QProcess goes out of scope.
    if (!start.waitForFinished(120'000) || start.exitCode() != 0) {
        m_failure = QString::fromUtf8(start.readAllStandardError());
        start.kill();
        start.waitForFinished();
        return;
    }
    for (const QByteArray& line : start.readAllStandardOutput().split('\n')) {
        const qsizetype equals = line.indexOf('=');
        // Cuts at the first '=' only, so A=b=c gives the key A and the value b=c. Lines without a
        // key, such as the empty piece after the last newline, are dropped.
        if (equals > 0) m_values.insert(QString::fromUtf8(line.left(equals)), QString::fromUtf8(line.mid(equals + 1)));
    }
}

EmulatorStack::~EmulatorStack() {
    stop();
}

void EmulatorStack::stop() {
    // take() removes the folder, so the destructor does nothing after an explicit stop() and the
    // stop script runs once.
    const QString folder = m_values.take(QStringLiteral("CLOUD_EMULATOR_DIR"));
    if (folder.isEmpty()) return;
    QProcess::execute(QStringLiteral("bash"), {script("stop"), folder});
}

CloudConfig EmulatorStack::config() const {
    return CloudConfig{QUrl(m_values.value(QStringLiteral("QUILLORY_SUPABASE_URL"))),
                       m_values.value(QStringLiteral("QUILLORY_SUPABASE_KEY"))};
}

bool secretServiceAvailable() {
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) return false;
    SessionStore store(QStringLiteral("quillory-test-probe-") + QUuid::createUuid().toString(QUuid::WithoutBraces),
                       QStringLiteral("/dev/null"));
    const bool written = awaitTask(store.saveVerifier(QStringLiteral("probe")));
    if (!written) return false;
    const bool readBack = awaitTask(store.loadVerifier()) == QStringLiteral("probe");
    awaitTask(store.clearVerifier());
    return readBack;
}

QString uniqueEmail(const QString& prefix) {
    return prefix + u'.' + QUuid::createUuid().toString(QUuid::Id128).left(12) + QStringLiteral("@example.test");
}

CloudMachine::CloudMachine(const CloudConfig& config, const QString& service, const QString& settingsFile,
                           CloudAuthTiming timing, CloudAuth::Clock clock)
    : store(service, settingsFile), auth(config, store, timing, std::move(clock)) {
    // Registered in the body because events, the last member, exists only by then. The callback
    // keeps this, so the machine must stay at its address.
    auth.listen(&auth, [this](const AuthState& state) { events.append(state); });
}

MachinePlaces::MachinePlaces()
    : service(QStringLiteral("quillory-test-") + QUuid::createUuid().toString(QUuid::WithoutBraces)) {}

QString MachinePlaces::settingsFile() const {
    return folder.filePath(QStringLiteral("preferences.ini"));
}

QUrl followBrowserSignIn(const QUrl& authorizationUrl, const QString& redirectTo) {
    QNetworkAccessManager network;
    network.setProxy(QNetworkProxy::NoProxy);
    QUrl next = authorizationUrl;
    for (int hop = 0; hop < 10; ++hop) {
        QNetworkRequest request(next);
        // Left to itself, Qt would follow the redirects and request redirectTo too; here that
        // address is only returned.
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        QNetworkReply* reply = network.get(request);
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        loop.exec();
        // Location may be relative. A missing one resolves to the address just asked, which ends
        // the walk below.
        const QUrl location = next.resolved(QUrl(QString::fromUtf8(reply->rawHeader("Location"))));
        reply->deleteLater();
        if (location.isEmpty() || location == next) return {};
        if (location.toString().startsWith(redirectTo)) return location;
        next = location;
    }
    return {};
}

QString storedSecret(const QString& service, const QString& key) {
    QKeychain::ReadPasswordJob job(service);
    // The job lives on the stack, so it must not delete itself when finished.
    job.setAutoDelete(false);
    job.setKey(key);
    QEventLoop loop;
    QObject::connect(&job, &QKeychain::Job::finished, &loop, &QEventLoop::quit);
    job.start();
    loop.exec();
    return job.error() == QKeychain::NoError ? job.textData() : QString();
}
