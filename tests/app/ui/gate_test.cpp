/*
 * Drives the sign-in gate and the single-instance link hand-over against a fake cloud, checking
 * which page is shown as a session comes and goes. The test program plays two roles: started
 * normally it runs the suite, and started with --forward it becomes the second launch that passes
 * a link over a local socket. In the link test a URL goes from that process to SingleInstance, on
 * to DeepLinks and so to the gate, which may then exchange its code.
 */
#include <QApplication>
#include <QDeadlineTimer>
#include <QLabel>
#include <QProcess>
#include <QTest>

#include "cloud_test_support.h"
#include "coro_test.h"
#include "fake_cloud.h"
#include "fake_seams.h"
#include "log_capture.h"
#include "platform/deep_links.h"
#include "platform/single_instance.h"
#include "screens/login/auth_gate.h"
#include "screens/login/login_screen.h"
#include "screens/login/user_badge.h"
#include "screens/shell/main_shell.h"
#include "state_rig.h"

class GateTest : public QObject {
    Q_OBJECT

    struct Gate {
        // With local set, the rig and the gate both get a null auth pointer, which selects the
        // local profile; the fake cloud is still built but not handed to them.
        explicit Gate(bool local = false) : rig(local ? nullptr : &cloud.auth) {
            gate = std::make_unique<AuthGate>(*rig.state, local ? nullptr : &cloud.auth, links, urls);
        }
        // The order matters: rig and gate are built from members above them, so these must be
        // initialised first and destroyed last.
        FakeCloud cloud;
        StateRig rig;
        DeepLinks links;
        FakeUrlOpener urls;
        std::unique_ptr<AuthGate> gate;
    };

private Q_SLOTS:
    void threeStates() {
        Gate g;
        // Before initialize() has run the gate cannot know whether a session exists, so it shows
        // neither login nor shell.
        QCOMPARE(g.gate->page(), AuthGate::Page::Waiting);
        QVERIFY(g.gate->findChild<QWidget*>(QStringLiteral("gateWaiting")));
        awaitTask(g.cloud.auth.initialize());
        QTRY_COMPARE(g.gate->page(), AuthGate::Page::Login);
        QTRY_VERIFY(qobject_cast<LoginScreen*>(g.gate->current()));
        g.cloud.acceptSignIn({{"email", "ada@example.com"}});
        awaitTask(g.cloud.auth.signInWithPassword("ada@example.com", "secret1"));
        QTRY_COMPARE(g.gate->page(), AuthGate::Page::Shell);
        auto* shell = qobject_cast<MainShell*>(g.gate->current());
        QVERIFY(shell);
        QCOMPARE(shell->findChild<UserBadge*>()->displayName(), QStringLiteral("ada@example.com"));
        awaitTask(g.cloud.auth.signOut());
        QTRY_COMPARE(g.gate->page(), AuthGate::Page::Login);
    }

    void localModeOpensTheShellAtOnce() {
        Gate g(true);
        // Compared without a retry: the shell must be there as soon as the constructor returns,
        // even if the server is still starting.
        QCOMPARE(g.gate->page(), AuthGate::Page::Shell);
        auto* badge = g.gate->findChild<UserBadge*>();
        QVERIFY(badge);
        QCOMPARE(badge->displayName(), QStringLiteral("Local profile"));
        QVERIFY(g.rig.waitReady());
        QTRY_COMPARE(g.gate->findChild<QLabel*>(QStringLiteral("serverText"))->text(), QStringLiteral("Server online"));
    }

    // A second launch hands its link over the local socket; the gate exchanges quillory links
    // only.
    void linkFromASecondProcess() {
        Gate g;
        awaitTask(g.cloud.auth.initialize());
        QTemporaryDir folder;
        SingleInstance instance(folder.filePath(QStringLiteral("instance")));
        QVERIFY(instance.listen());
        connect(&instance, &SingleInstance::linkReceived, &g.links, &DeepLinks::deliver);
        const bool verifierKept = secretServiceAvailable();
        // Asking for an authorization URL makes the auth client keep the PKCE verifier that the
        // later exchange needs; the URL itself is not used.
        if (verifierKept) awaitTask(g.cloud.auth.authorizationUrl(QStringLiteral("google"), QStringLiteral("x")));
        g.cloud.acceptSignIn({{"email", "ada@example.com"}});
        LogCapture log;

        QCOMPARE(forwardFromAnotherProcess(instance.socketPath(), "https://example.com/login-callback?code=abc"), 0);
        // Waiting for this line first gives the next check its meaning: the link has arrived by
        // then, so a missing exchange line is not just a late one.
        QTRY_COMPARE(log.startingWith(QStringLiteral("[OAuth] deep link received: https://example.com")).size(), 1);
        QVERIFY(log.startingWith(QStringLiteral("[OAuth] exchanging")).isEmpty());

        QCOMPARE(forwardFromAnotherProcess(instance.socketPath(), "quillory://login-callback?code=abc"), 0);
        QTRY_VERIFY(log.contains(QStringLiteral("[OAuth] deep link received: quillory://login-callback?code=…")));
        QTRY_VERIFY(log.contains(QStringLiteral("[OAuth] exchanging PKCE code…")));
        // Both links carried the code abc, so this covers the refused link as well as the
        // exchanged one.
        for (const QString& line : log.lines()) QVERIFY2(!line.contains(QStringLiteral("abc")), qPrintable(line));
        if (!verifierKept)
            QUILLORY_SKIP("no Secret Service: the verifier cannot be kept, so the exchange cannot end signed in");
        QTRY_VERIFY(log.contains(QStringLiteral("[OAuth] session established ✓")));
        QTRY_COMPARE(g.gate->page(), AuthGate::Page::Shell);
    }

    // Nobody listening: a second launch finds no instance; a stale socket file is replaced.
    void staleSocketIsReplaced() {
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("instance"));
        QVERIFY(!SingleInstance::forwardToRunning(path, QStringLiteral("quillory://x")));
        {
            // A plain file at the path plays the leftover; the braces close it before listen() has
            // to replace it.
            QFile stale(path);
            QVERIFY(stale.open(QIODevice::WriteOnly));
        }
        SingleInstance first(path);
        QVERIFY(first.listen());
        SingleInstance second(path);
        QVERIFY(!second.listen());  // a live instance's socket is never taken
        QList<QUrl> received;
        connect(&first, &SingleInstance::linkReceived, this, [&](const QUrl& url) { received.append(url); });
        // Shows that the refused second listen() left the first instance's socket working.
        QCOMPARE(forwardFromAnotherProcess(path, "quillory://login-callback?code=1"), 0);
        QTRY_COMPARE(received.size(), 1);
        QCOMPARE(received.first(), QUrl(QStringLiteral("quillory://login-callback?code=1")));
    }

    void tooLongMessageIsCut() {
        QTemporaryDir folder;
        SingleInstance instance(folder.filePath(QStringLiteral("instance")));
        QVERIFY(instance.listen());
        QList<QUrl> received;
        connect(&instance, &SingleInstance::linkReceived, this, [&](const QUrl& url) { received.append(url); });
        // 18 bytes of prefix and 100,000 letters make a link of 100,018 bytes; the sender must
        // still exit with 0 and the receiver still get a link.
        const QByteArray huge = "quillory://x?code=" + QByteArray(100'000, 'a');
        QCOMPARE(forwardFromAnotherProcess(instance.socketPath(), huge), 0);
        QTRY_COMPARE(received.size(), 1);
        QVERIFY(received.first().toString().size() <= SingleInstance::maxMessageBytes);
    }

private:
    // Starts this same program as the second launch and returns its exit code: 0 when the link was
    // handed over, 1 when it was not. Trouble with the process itself gives a negative number: -1
    // not started, -2 crashed, -3 still running after 20 seconds.
    static int forwardFromAnotherProcess(const QString& socketPath, const QByteArray& link) {
        QProcess second;
        second.start(QCoreApplication::applicationFilePath(),
                     {QStringLiteral("--forward"), socketPath, QString::fromUtf8(link)});
        if (!second.waitForStarted()) return -1;
        // The running instance answers from this event loop while the second process talks.
        QDeadlineTimer deadline(20000);
        while (second.state() != QProcess::NotRunning && !deadline.hasExpired()) QTest::qWait(10);
        if (second.state() != QProcess::NotRunning) return -3;
        return second.exitStatus() == QProcess::NormalExit ? second.exitCode() : -2;
    }
};

int main(int argc, char** argv) {
    // The second launch of the forwarding tests: hand the link over and exit.
    if (argc == 4 && qstrcmp(argv[1], "--forward") == 0) {
        // Forwarding needs no widgets, so a QCoreApplication is enough and this process depends on
        // no display.
        QCoreApplication application(argc, argv);
        return SingleInstance::forwardToRunning(QString::fromLocal8Bit(argv[2]), QString::fromUtf8(argv[3])) ? 0 : 1;
    }
    QApplication application(argc, argv);
    GateTest test;
    return skip_report::exitCode(QTest::qExec(&test, argc, argv));
}

#include "gate_test.moc"
