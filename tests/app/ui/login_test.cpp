/*
 * Exercises the login form and the user badge through typing, clicks and menu actions, with a fake
 * cloud answering the requests. A form test typically sets a route or an accepted user on the fake
 * server, fills and submits the form, then waits until a request, a message or a session shows the
 * result. Badge tests for a signed-in user sign in first and build the badge from that session.
 * Browser sign-ins need a Secret Service to keep the PKCE verifier, so those tests skip, or rerun
 * in a child process, according to whether one answers.
 */
#include <QApplication>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>

#include "cloud_test_support.h"
#include "coro_test.h"
#include "fake_cloud.h"
#include "fake_seams.h"
#include "present/login_rules.h"
#include "screens/login/login_screen.h"
#include "screens/login/user_badge.h"
#include "services/backend_address.h"

namespace {

// Finds a descendant by object name and type; a widget of the right name but another type does not
// count. A miss ends the whole program through qFatal, so callers may use the result without a
// null check.
template <typename T>
T* child(QWidget& parent, const char* name) {
    T* found = parent.findChild<T*>(QString::fromLatin1(name));
    if (!found) qFatal("no child %s", name);
    return found;
}

}  // namespace

class LoginTest : public QObject {
    Q_OBJECT

    struct Form {
        // screen is built from cloud.auth and urls, so it stays below them: members are
        // initialised in this order and destroyed in reverse.
        FakeCloud cloud;
        FakeUrlOpener urls;
        std::unique_ptr<LoginScreen> screen = std::make_unique<LoginScreen>(cloud.auth, urls);

        void fill(const QString& email, const QString& password) {
            child<QLineEdit>(*screen, "loginEmail")->setText(email);
            child<QLineEdit>(*screen, "loginPassword")->setText(password);
        }
        void submit() { QTest::mouseClick(child<QPushButton>(*screen, "loginSubmit"), Qt::LeftButton); }
        QLabel* message() { return child<QLabel>(*screen, "loginMessage"); }
        int signIns() const { return cloud.server.hits("POST /auth/v1/token"); }
    };

private Q_SLOTS:
    void nameWithAtAloneIsAccepted() {
        Form form;
        // name@ has nothing after the @ and must still pass the form's own check and reach the
        // server.
        form.cloud.acceptSignIn({{"email", "name@"}});
        form.fill("name@", "secret1");
        form.submit();
        QTRY_COMPARE(form.signIns(), 1);
        // The form is never shown here, so isVisible() would be false for every child of it;
        // isHidden() tells whether the label itself was hidden.
        QVERIFY(child<QLabel>(*form.screen, "loginEmailError")->isHidden());
    }

    void formRefusesWithoutARequest_data() {
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("errorField");
        QTest::addColumn<QString>("errorText");
        // Each row breaks one rule only: here 5 characters against a minimum of 6 with a valid
        // address, below an address without @ with a 7-character password.
        QTest::newRow("5-character password") << "ada@example.com"
                                              << "12345"
                                              << "loginPasswordError"
                                              << "Password must be at least 6 characters";
        QTest::newRow("no @") << "ada.example.com"
                              << "secret1"
                              << "loginEmailError"
                              << "Enter a valid email";
    }
    void formRefusesWithoutARequest() {
        QFETCH(QString, email);
        QFETCH(QString, password);
        QFETCH(QString, errorField);
        QFETCH(QString, errorText);
        Form form;
        form.fill(email, password);
        form.submit();
        auto* error = form.screen->findChild<QLabel*>(errorField);
        QVERIFY(error);
        QCOMPARE(error->text(), errorText);
        QVERIFY(!error->isHidden());
        QVERIFY(!form.screen->busy());
        // Gives a request sent by mistake time to arrive; without the wait the zero below would
        // prove little.
        QTest::qWait(50);
        QCOMPARE(form.cloud.server.server().requests().size(), 0);
    }

    void tabOrderFollowsTheLayout() {
        Form form;
        form.screen->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.screen.get()));
        const QStringList expected{"loginEmail",  "loginPassword", "loginSubmit",
                                   "loginGoogle", "loginApple",    "loginSwitch"};
        QWidget* current = child<QWidget>(*form.screen, "loginEmail");
        QStringList order{current->objectName()};
        for (int i = 1; i < expected.size(); ++i) {
            // Qt's focus chain is a ring through the window's widgets, so those that take no focus
            // or have no object name are stepped over. The ring comes back to loginEmail, which
            // stops the inner loop even when no other widget qualifies. Six expected names take
            // five rounds, as the first is already in the list.
            current = current->nextInFocusChain();
            while (current->focusPolicy() == Qt::NoFocus || current->objectName().isEmpty())
                current = current->nextInFocusChain();
            order.append(current->objectName());
        }
        QCOMPARE(order, expected);
    }

    void enterInPasswordSubmits() {
        Form form;
        form.cloud.acceptSignIn({{"email", "ada@example.com"}});
        form.fill("  ada@example.com ", "secret1");
        QTest::keyClick(child<QLineEdit>(*form.screen, "loginPassword"), Qt::Key_Return);
        QTRY_COMPARE(form.signIns(), 1);
        const QByteArray body = form.cloud.server.server().requests().last().body;
        QVERIFY2(body.contains("\"email\":\"ada@example.com\""), body.constData());  // trimmed
        // The server counts the request before the client has handled the answer, so the session
        // needs a wait of its own.
        QTRY_VERIFY(form.cloud.auth.currentSession().has_value());
    }

    void createAccountAsksToCheckTheInbox() {
        Form form;
        // The answer names a user but carries no tokens, so there is no session to start and the
        // screen must ask for confirmation instead.
        form.cloud.server.setRoute("POST /auth/v1/signup",
                                   FakeResponse::json(200, R"({"id":"u-2","email":"new@example.com"})"));
        QTest::mouseClick(child<QPushButton>(*form.screen, "loginSwitch"), Qt::LeftButton);
        QCOMPARE(form.screen->mode(), LoginRules::Mode::CreateAccount);
        QCOMPARE(child<QLabel>(*form.screen, "loginHeading")->text(), QStringLiteral("Create your account"));
        QCOMPARE(child<QPushButton>(*form.screen, "loginSubmit")->text(), QStringLiteral("Create Account"));
        form.fill("new@example.com", "secret1");
        form.submit();
        QTRY_COMPARE(form.message()->text(), LoginRules::confirmationSent);
        QVERIFY(!form.message()->isHidden());
        QVERIFY(form.message()->styleSheet().contains(QStringLiteral("rgba(72,187,120")));  // green
        QCOMPARE(form.screen->mode(), LoginRules::Mode::CreateAccount);
        QVERIFY(!form.screen->busy());
        const FakeRequest& signUp = form.cloud.server.server().requests().last();
        QVERIFY(signUp.target.contains(QUrl::toPercentEncoding(LoginRules::redirectAddress())));
        QTest::mouseClick(child<QPushButton>(*form.screen, "loginSwitch"), Qt::LeftButton);
        QVERIFY(form.message()->isHidden());
        QCOMPARE(form.screen->mode(), LoginRules::Mode::SignIn);
    }

    void refusalShowsTheServiceWordingInRed() {
        Form form;
        form.cloud.server.setRoute(
            "POST /auth/v1/token",
            FakeResponse::json(400,
                               R"({"code":400,"error_code":"invalid_credentials","msg":"Invalid login credentials"})"));
        form.fill("ada@example.com", "wrong-password");
        form.submit();
        QTRY_COMPARE(form.message()->text(), QStringLiteral("Invalid login credentials"));
        QVERIFY(form.message()->styleSheet().contains(QStringLiteral("rgba(252,129,129")));  // red
        QVERIFY(!form.screen->busy());
        QVERIFY(child<QPushButton>(*form.screen, "loginSubmit")->isEnabled());
    }

    void busyDisablesTheButtons() {
        Form form;
        // The server holds this request without answering, which keeps the form busy for as long
        // as the checks need.
        form.cloud.server.setRoute("POST /auth/v1/token", FakeResponse::stalled());
        form.fill("ada@example.com", "secret1");
        form.submit();
        // Read without a retry: the form must be busy before the click returns, or a second click
        // could send a second request.
        QVERIFY(form.screen->busy());
        QVERIFY(!child<QPushButton>(*form.screen, "loginSubmit")->isEnabled());
        QVERIFY(child<QPushButton>(*form.screen, "loginSubmit")->text().isEmpty());
        QVERIFY(!child<QPushButton>(*form.screen, "loginGoogle")->isEnabled());
        QVERIFY(!child<QPushButton>(*form.screen, "loginApple")->isEnabled());
        QTRY_COMPARE(form.cloud.server.server().stalledCount(), 1);
        form.cloud.server.server().release(FakeCloud::session({{"email", "ada@example.com"}}));
        QTRY_VERIFY(!form.screen->busy());
    }

    // A screen closed while its request runs is never touched again (ASan watches).
    void screenGoneMidRequest() {
        Form form;
        form.cloud.server.setRoute("POST /auth/v1/token", FakeResponse::stalled());
        form.fill("ada@example.com", "secret1");
        form.submit();
        QTRY_COMPARE(form.cloud.server.server().stalledCount(), 1);
        // Destroys the screen while cloud.auth, which the request runs on, stays alive; the
        // refusal then arrives with no screen left to show it.
        form.screen.reset();
        form.cloud.server.server().release(
            FakeResponse::json(400, R"({"msg":"Invalid login credentials","error_code":"invalid_credentials"})"));
        // Nothing visible marks the late answer, so a fixed wait lets it arrive and lets any code
        // still waiting for it run.
        QTest::qWait(100);
        QVERIFY(!form.cloud.auth.currentSession());
    }

    void providerSignInOpensTheBrowser_data() {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("provider");
        QTest::newRow("google") << "loginGoogle"
                                << "google";
        QTest::newRow("apple") << "loginApple"
                               << "apple";
    }
    void providerSignInOpensTheBrowser() {
        if (!secretServiceAvailable()) QUILLORY_SKIP("no Secret Service: the PKCE verifier cannot be kept");
        QFETCH(QString, button);
        QFETCH(QString, provider);
        Form form;
        QTest::mouseClick(form.screen->findChild<QPushButton*>(button), Qt::LeftButton);
        QTRY_COMPARE(form.urls.opened.size(), 1);
        QTRY_VERIFY(!form.screen->busy());
        const QUrl opened = form.urls.opened.first();
        QCOMPARE(opened.path(), QStringLiteral("/auth/v1/authorize"));
        const QUrlQuery query(opened);
        QCOMPARE(query.queryItemValue("provider"), provider);
        // The value is itself a URL inside a query, so it is decoded fully; the default decoding
        // can leave some characters percent-encoded.
        QCOMPARE(query.queryItemValue("redirect_to", QUrl::FullyDecoded), LoginRules::redirectAddress());
        QCOMPARE(query.queryItemValue("code_challenge_method"), QStringLiteral("s256"));
        QVERIFY(!query.queryItemValue("code_challenge").isEmpty());
        QVERIFY(form.message()->isHidden());
    }

    void browserThatWillNotOpenIsReported() {
        if (!secretServiceAvailable()) QUILLORY_SKIP("no Secret Service: the PKCE verifier cannot be kept");
        Form form;
        form.urls.succeed = false;
        QTest::mouseClick(child<QPushButton>(*form.screen, "loginGoogle"), Qt::LeftButton);
        QTRY_VERIFY(!form.message()->isHidden());
        QVERIFY(form.message()->text().contains(QStringLiteral("Could not open the web browser")));
    }

    // Without a credential store the browser sign-in cannot keep its verifier: the screen says so.
    // Where a Secret Service answers, the case runs again in a process whose session bus is gone.
    void browserSignInWithoutCredentialStore() {
        if (secretServiceAvailable()) {
            // The mark is set in the child, and reaching a Secret Service there means the bus was
            // not cut off. Failing here also keeps the child from starting a child of its own, and
            // so on without end.
            QVERIFY2(!qEnvironmentVariableIsSet(kChildMark), "the child process still reaches a Secret Service");
            QCOMPARE(runWithoutSessionBus(QTest::currentTestFunction()), 0);
            return;
        }
        Form form;
        QTest::mouseClick(child<QPushButton>(*form.screen, "loginGoogle"), Qt::LeftButton);
        QTRY_VERIFY(!form.message()->isHidden());
        QVERIFY(form.message()->text().contains(QStringLiteral("credential store is unavailable")));
        // The verifier has to be kept before the browser opens, since a sign-in without it could
        // not be finished.
        QVERIFY(form.urls.opened.isEmpty());
        QVERIFY(!form.screen->busy());
    }

    void badgeOfSignedInUser_data() {
        QTest::addColumn<QJsonObject>("user");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("initial");
        QTest::addColumn<bool>("picture");
        QTest::newRow("apple with e-mail")
            << QJsonObject{{"email", "x@icloud.com"},
                           {"app_metadata", QJsonObject{{"provider", "apple"}}},
                           {"user_metadata", QJsonObject{{"avatar_url", "https://a/b.png"}}}}
            << "x@icloud.com"
            << "X" << false;
        QTest::newRow("no e-mail, no name") << QJsonObject{} << "Account"
                                            << "A" << false;
        QTest::newRow("google with picture")
            << QJsonObject{{"email", "g@gmail.com"}, {"user_metadata", QJsonObject{{"picture", "https://a/p.png"}}}}
            << "g@gmail.com"
            << "G" << true;
    }
    void badgeOfSignedInUser() {
        QFETCH(QJsonObject, user);
        QFETCH(QString, name);
        QFETCH(QString, initial);
        QFETCH(bool, picture);
        FakeCloud cloud;
        cloud.acceptSignIn(user);
        // The address typed here appears in no row: the badge must take its name from the user the
        // server returns.
        awaitTask(cloud.auth.signInWithPassword("someone@example.com", "secret1"));
        UserBadge badge(&cloud.auth);
        QCOMPARE(badge.displayName(), name);
        QCOMPARE(badge.initial(), initial);
        QCOMPARE(badge.accessibleName(), name);
        QCOMPARE(badge.toolTip(), QStringLiteral("Account"));
        QCOMPARE(!badge.pictureUrl().isEmpty(), picture);
        std::unique_ptr<QMenu> menu(badge.buildMenu());
        QStringList entries;
        for (QAction* action : menu->actions())
            if (!action->isSeparator()) entries.append(action->text());
        QCOMPARE(entries, (QStringList{name, QStringLiteral("Sign out")}));
        // The name is a caption, not a command, so it cannot be chosen.
        QVERIFY(!menu->actions().first()->isEnabled());
    }

    void signOutFromTheBadge() {
        FakeCloud cloud;
        cloud.acceptSignIn({{"email", "ada@example.com"}});
        awaitTask(cloud.auth.signInWithPassword("ada@example.com", "secret1"));
        UserBadge badge(&cloud.auth);
        std::unique_ptr<QMenu> menu(badge.buildMenu());
        QAction* signOut = menu->findChild<QAction*>(QStringLiteral("signOut"));
        QVERIFY(signOut);
        signOut->trigger();
        QTRY_VERIFY(!cloud.auth.currentSession());
    }

    void localProfileBadgeHasNoSignOut() {
        UserBadge badge(nullptr);
        QCOMPARE(badge.displayName(), QStringLiteral("Local profile"));
        QCOMPARE(badge.initial(), QStringLiteral("L"));
        std::unique_ptr<QMenu> menu(badge.buildMenu());
        // Separators count as actions too, so a size of 1 rules out a stray one as well.
        QCOMPARE(menu->actions().size(), 1);
        QCOMPARE(menu->actions().first()->text(), QStringLiteral("Local profile"));
        QVERIFY(!menu->findChild<QAction*>(QStringLiteral("signOut")));
    }

private:
    static constexpr const char* kChildMark = "QUILLORY_LOGIN_TEST_WITHOUT_BUS";

    // This suite's one test function in a child process whose session bus address leads nowhere and
    // which has no display to start a bus from, so no credential store can answer there.
    static int runWithoutSessionBus(const char* testFunction) {
        QTemporaryDir folder;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // The address is replaced rather than removed, because D-Bus clients may look for a
        // default bus when none is given. The path lies in a fresh, empty folder, so no socket is
        // there.
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                           QStringLiteral("unix:path=") + folder.filePath(QStringLiteral("no-bus")));
        environment.remove(QStringLiteral("DISPLAY"));
        environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
        environment.insert(QString::fromLatin1(kChildMark), QStringLiteral("1"));
        QProcess child;
        child.setProcessEnvironment(environment);
        // The child's test output goes straight to this process's output, so a failure there can
        // be read in the same log.
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        // Qt Test runs just the functions named on its command line, so the rest of the suite is
        // not repeated.
        child.start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(testFunction)});
        if (!child.waitForFinished(120'000)) return -1;
        return child.exitStatus() == QProcess::NormalExit ? child.exitCode() : -2;
    }
};

QUILLORY_TEST_MAIN(LoginTest)
#include "login_test.moc"
