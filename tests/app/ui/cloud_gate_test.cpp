/*
 * Runs the login gate end to end against an emulator stack shared by the tests: once with email
 * and password, once through a browser sign-in. Each test builds a fresh signed-out app, drives
 * its login widgets and waits for the gate to change page. In the browser test the resulting
 * quillory link comes back through a second run of this same executable, over the single-instance
 * socket and DeepLinks to the gate, so main has two modes: test run and link forwarder.
 */
#include <QApplication>
#include <QDeadlineTimer>
#include <QLineEdit>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <QUrlQuery>

#include "backend_process.h"
#include "cloud_test_support.h"
#include "coro_test.h"
#include "fake_seams.h"
#include "log_capture.h"
#include "platform/deep_links.h"
#include "platform/single_instance.h"
#include "present/login_rules.h"
#include "screens/login/auth_gate.h"
#include "screens/login/user_badge.h"
#include "state_rig.h"

namespace {

template <typename T>
T* child(QWidget& parent, const char* name) {
    T* found = parent.findChild<T*>(QString::fromLatin1(name));
    if (!found) qFatal("no child %s", name);
    return found;
}

// Blocks the caller by running a local event loop until the reply finishes. With the proxy off, a
// proxy set on the machine can't get in between.
QByteArray fetchPage(const QUrl& url) {
    QNetworkAccessManager network;
    network.setProxy(QNetworkProxy::NoProxy);
    QNetworkReply* reply = network.get(QNetworkRequest(url));
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    // Only queues the deletion, so the reply is still alive for the readAll below.
    reply->deleteLater();
    return reply->readAll();
}

// Starts this executable again in forwarding mode, as a link opened by the browser would. Returns
// the forwarder's own 0 or 1, -1 if it didn't start and -3 if it was still running after 20
// seconds.
int forwardFromAnotherProcess(const QString& socketPath, const QString& link) {
    QProcess second;
    second.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--forward"), socketPath, link});
    if (!second.waitForStarted()) return -1;
    // The qWait loop keeps this process's events moving while the other one runs; a blocking wait
    // would stop the SingleInstance here from answering on its socket.
    QDeadlineTimer deadline(20000);
    while (second.state() != QProcess::NotRunning && !deadline.hasExpired()) QTest::qWait(10);
    return second.state() == QProcess::NotRunning ? second.exitCode() : -3;
}

}  // namespace

class CloudGateTest : public QObject {
    Q_OBJECT

    std::unique_ptr<EmulatorStack> m_stack;

    // The order of the fields matters: machine is built from places and rig from machine.auth. The
    // gate comes last, so it is destroyed before the state, links and opener it was given.
    struct SignedOutApp {
        explicit SignedOutApp(const CloudConfig& config)
            : machine(config, places.service, places.settingsFile()), rig(&machine.auth) {
            awaitTask(machine.auth.initialize());
            gate = std::make_unique<AuthGate>(*rig.state, &machine.auth, links, urls);
        }
        MachinePlaces places;
        CloudMachine machine;
        StateRig rig;
        DeepLinks links;
        FakeUrlOpener urls;
        std::unique_ptr<AuthGate> gate;
    };

private Q_SLOTS:
    void initTestCase() {
        QApplication::setQuitOnLastWindowClosed(false);
        if (!secretServiceAvailable()) QUILLORY_SKIP("no Secret Service on the session bus (scripts/test starts one)");
        m_stack = std::make_unique<EmulatorStack>();
        QVERIFY2(m_stack->isRunning(), qPrintable(m_stack->failure()));
    }

    void cleanupTestCase() { m_stack.reset(); }

    void passwordSignInAndOutSwitchTheGate() {
        const QString email = uniqueEmail();
        {
            // The account is made from a separate machine with its own places, so the app under
            // test starts without a session of its own.
            MachinePlaces places;
            CloudMachine other(m_stack->config(), places.service, places.settingsFile());
            awaitTask(other.auth.signUp(email, QStringLiteral("correct horse"), LoginRules::redirectAddress()));
            awaitTask(other.auth.signOut());
        }
        SignedOutApp app(m_stack->config());
        QTRY_COMPARE(app.gate->page(), AuthGate::Page::Login);
        QWidget& login = *app.gate->current();
        child<QLineEdit>(login, "loginEmail")->setText(email);
        child<QLineEdit>(login, "loginPassword")->setText(QStringLiteral("wrong horse"));
        QTest::mouseClick(child<QPushButton>(login, "loginSubmit"), Qt::LeftButton);
        // A refused password shows the message and leaves the gate where it was, so the login
        // reference stays usable for the second try.
        QTRY_VERIFY(!child<QWidget>(login, "loginMessage")->isHidden());
        QCOMPARE(app.gate->page(), AuthGate::Page::Login);

        child<QLineEdit>(login, "loginPassword")->setText(QStringLiteral("correct horse"));
        QTest::keyClick(child<QLineEdit>(login, "loginPassword"), Qt::Key_Return);
        QTRY_COMPARE(app.gate->page(), AuthGate::Page::Shell);
        auto* badge = app.gate->findChild<UserBadge*>();
        QCOMPARE(badge->displayName(), email);

        QMenu* menu = badge->buildMenu();  // goes with the badge when the shell is replaced
        menu->findChild<QAction*>(QStringLiteral("signOut"))->trigger();
        QTRY_COMPARE(app.gate->page(), AuthGate::Page::Login);
        QVERIFY(!app.machine.auth.currentSession());
    }

    // Google through the browser: the emulator's authorisation, the backend's landing page, the
    // quillory link handed over by a second launch, the code exchange.
    void browserSignInRoundTrip() {
        QTemporaryDir data;
        BackendProcess backend(data.path());
        QVERIFY(backend.waitReady());
        // The redirect address carries this port, as the comparison below confirms, so the
        // variable is set before the app is built.
        qputenv("QUILLORY_PORT", QByteArray::number(backend.port()));
        SignedOutApp app(m_stack->config());
        QTRY_COMPARE(app.gate->page(), AuthGate::Page::Login);
        QTemporaryDir folder;
        SingleInstance instance(folder.filePath(QStringLiteral("instance")));
        QVERIFY(instance.listen());
        connect(&instance, &SingleInstance::linkReceived, &app.links, &DeepLinks::deliver);
        LogCapture log;

        QTest::mouseClick(child<QPushButton>(*app.gate->current(), "loginGoogle"), Qt::LeftButton);
        QTRY_COMPARE(app.urls.opened.size(), 1);
        const QString redirect = QStringLiteral("http://127.0.0.1:%1/auth/callback").arg(backend.port());
        QCOMPARE(LoginRules::redirectAddress(), redirect);
        const QUrl landing = followBrowserSignIn(app.urls.opened.first(), redirect);
        QVERIFY2(QUrlQuery(landing).hasQueryItem(QStringLiteral("code")), qPrintable(landing.toString()));

        // What the landing page's script does in the browser.
        QUrl page = landing;
        page.setHost(QStringLiteral("127.0.0.1"));
        const QByteArray html = fetchPage(page);
        QVERIFY2(html.contains("quillory://login-callback"), html.left(300).constData());
        // FullyEncoded keeps the percent escapes of the query, so the code is passed on exactly as
        // it arrived.
        const QString link = QStringLiteral("quillory://login-callback?") + landing.query(QUrl::FullyEncoded);

        QCOMPARE(forwardFromAnotherProcess(instance.socketPath(), link), 0);
        QTRY_COMPARE(app.gate->page(), AuthGate::Page::Shell);
        QTRY_VERIFY(log.contains(QStringLiteral("[OAuth] session established ✓")));
        QCOMPARE(app.gate->findChild<UserBadge*>()->displayName(), QStringLiteral("oauth.user@example.test"));
        qunsetenv("QUILLORY_PORT");
    }
};

int main(int argc, char** argv) {
    // Program name, --forward, socket path and link make four arguments. This is checked before
    // QApplication is set up, since the second process just hands over the link and exits.
    if (argc == 4 && qstrcmp(argv[1], "--forward") == 0) {
        QCoreApplication application(argc, argv);
        return SingleInstance::forwardToRunning(QString::fromLocal8Bit(argv[2]), QString::fromUtf8(argv[3])) ? 0 : 1;
    }
    QApplication application(argc, argv);
    CloudGateTest test;
    return skip_report::exitCode(QTest::qExec(&test, argc, argv));
}

#include "cloud_gate_test.moc"
