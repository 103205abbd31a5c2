// CloudAuth against a private cloud emulator (sign-up, password, PKCE through the test provider,
// refresh, rotation, sign-out, persistence in a real Secret Service) and against a local fake
// server for request shapes, error bodies and gateway pages.
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>
#include <QUrlQuery>
#include <memory>

#include "backend_process.h"
#include "cloud_test_support.h"
#include "coro_test.h"
#include "fake_http_server.h"
#include "services/cloud/cloud_errors.h"
#include "services/cloud/pkce.h"

using namespace std::chrono_literals;

namespace {

// Goes to the service as redirect_to and to followBrowserSignIn. signUpRequestShape spells out its
// percent-encoded form, so a change here has to be made there too.
const QString redirect = QStringLiteral("http://localhost:8765/auth/callback");

// Keeps only the kinds of the recorded states, in order, so a test can compare the whole sequence
// at once and an extra event fails it as surely as a missing one.
QList<AuthEvent> eventsOf(const QList<AuthState>& states) {
    QList<AuthEvent> events;
    for (const AuthState& state : states) events.append(state.event);
    return events;
}

// Rebuilds the browser's landing address as the app's own link, the form exchangeCodeFromLink is
// given. Query and fragment are read encoded and set in strict mode, so percent escapes arrive as
// the service wrote them.
QUrl quilloryLink(const QUrl& landing) {
    QUrl link(QStringLiteral("quillory://login-callback"));
    link.setQuery(landing.query(QUrl::FullyEncoded), QUrl::StrictMode);
    link.setFragment(landing.fragment(QUrl::FullyEncoded), QUrl::StrictMode);
    return link;
}

// A CloudConfig for a fake project at `url`.
CloudConfig fakeProject(const QUrl& url) {
    return CloudConfig{url, QStringLiteral("publishable-test-key")};
}

// A complete session that a client could accept. linkErrors serves it on purpose: if a faulty link
// were exchanged after all, the sign-in would succeed and the expected failure would be missing.
QByteArray sessionAnswer(const QString& access = QStringLiteral("access-1")) {
    const QJsonObject user{{"id", "8f1c2a57-0000-4000-8000-000000000001"},
                           {"email", "fake@example.test"},
                           {"app_metadata", QJsonObject{{"provider", "email"}}},
                           {"user_metadata", QJsonObject{}}};
    const QJsonObject session{{"access_token", access},
                              {"token_type", "bearer"},
                              {"expires_in", 3600},
                              {"refresh_token", "refresh-1"},
                              {"user", user}};
    return QJsonDocument(session).toJson(QJsonDocument::Compact);
}

}  // namespace

// QFETCH and addColumn carry values through QVariant, which needs this declaration for the answer
// column of errorAnswers.
Q_DECLARE_METATYPE(FakeResponse)

class CloudAuthTest : public QObject {
    Q_OBJECT

private:
    // One emulator serves the whole class, so accounts made by one test are still there in the
    // next; sign-ups against it therefore use uniqueEmail.
    std::unique_ptr<EmulatorStack> m_stack;

    // Returns a client that has finished initialize, so its InitialSession event is already
    // recorded. Two clients built on the same places share the credential store and the settings
    // file, which is how the tests act out a restart or a second running instance. The clock can
    // be replaced to make tokens look old.
    std::unique_ptr<CloudMachine> machine(const MachinePlaces& places, CloudAuthTiming timing = {},
                                          CloudAuth::Clock clock = &QDateTime::currentDateTimeUtc) {
        auto made = std::make_unique<CloudMachine>(m_stack->config(), places.service, places.settingsFile(), timing,
                                                   std::move(clock));
        awaitTask(made->auth.initialize());
        return made;
    }

private Q_SLOTS:
    void initTestCase() {
        if (!secretServiceAvailable()) QUILLORY_SKIP("no Secret Service on the session bus (scripts/test starts one)");
        m_stack = std::make_unique<EmulatorStack>();
        // Qt Test runs no test function after a failed initTestCase, so an emulator that did not
        // start is reported once, with its own reason.
        QVERIFY2(m_stack->isRunning(), qPrintable(m_stack->failure()));
    }

    void cleanupTestCase() { m_stack.reset(); }

    // ---- PKCE pair ----

    void pkcePair() {
        // RFC 7636, appendix B.
        QCOMPARE(Pkce::challengeOf(QStringLiteral("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk")),
                 QStringLiteral("E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"));
        // The verifier is 112 hexadecimal digits, that is 56 bytes at two digits each, and so lies
        // within the 43 to 128 characters PKCE allows. The last check asks for a second one,
        // because a constant would pass the two shape checks.
        const QString first = Pkce::generateVerifier();
        QCOMPARE(first.size(), 112);
        QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{112}$")).match(first).hasMatch());
        QVERIFY(first != Pkce::generateVerifier());
    }

    void userFromServiceJson() {
        // The input mixes good values with awkward ones: empty strings for e-mail and phone, and a
        // number where a picture address belongs.
        const QJsonObject json{
            {"id", "u-1"},
            {"email", ""},
            {"phone", ""},
            {"app_metadata", QJsonObject{{"provider", "apple"}, {"providers", QJsonArray{"apple"}}}},
            {"user_metadata",
             QJsonObject{{"full_name", "Ada"}, {"avatar_url", "https://a.example/p.png"}, {"picture", 7}}}};
        const CloudUser user = CloudUser::fromJson(json);
        QCOMPARE(user.id, QStringLiteral("u-1"));
        QCOMPARE(user.email, std::nullopt);  // an empty e-mail is no e-mail
        QCOMPARE(user.provider(), QStringLiteral("apple"));
        QCOMPARE(user.fullName(), QStringLiteral("Ada"));
        QCOMPARE(user.avatarUrl(), QStringLiteral("https://a.example/p.png"));
        // The number 7 is not turned into the text "7"; a value of the wrong type reads as empty.
        QCOMPARE(user.picture(), QString());
        // The round trip compares all the metadata, so the number under "picture" must survive
        // even though the accessor ignores it.
        QCOMPARE(CloudUser::fromJson(user.toJson()).userMetadata, user.userMetadata);
        // The id is the one field this object lacks compared with the accepted one that matters:
        // an e-mail alone does not make a user.
        QVERIFY_THROWS_EXCEPTION(FormatException, CloudUser::fromJson(QJsonObject{{"email", "x@y.test"}}));
    }

    void authorizationAddress() {
        MachinePlaces places;
        auto client = machine(places);
        // Only the address is built here and no browser follows it. The verifier must nevertheless
        // be saved by the time the task ends, because exchangeCodeFromLink later takes it from the
        // store.
        const QUrl address = awaitTask(client->auth.authorizationUrl(QStringLiteral("apple"), redirect));
        QCOMPARE(address.path(), QStringLiteral("/auth/v1/authorize"));
        const QUrlQuery query(address);
        QCOMPARE(query.queryItemValue("provider"), QStringLiteral("apple"));
        // Fully decoded, as the address carries the redirect in escaped form and the constant is
        // plain text.
        QCOMPARE(query.queryItemValue("redirect_to", QUrl::FullyDecoded), redirect);
        // The service takes the PKCE flow from the challenge's presence (it has no flow-type key):
        // 43 to 128 characters of [A-Za-z0-9._~-], method s256.
        QCOMPARE(query.queryItemValue("code_challenge_method"), QStringLiteral("s256"));
        QVERIFY(QRegularExpression(QStringLiteral("^[A-Za-z0-9._~-]{43,128}$"))
                    .match(query.queryItemValue("code_challenge"))
                    .hasMatch());
        // The verifier waits in the credential store; the address carries only its challenge.
        const std::optional<QString> verifier = awaitTask(client->store.loadVerifier());
        QVERIFY(verifier.has_value());
        QCOMPARE(query.queryItemValue("code_challenge"), Pkce::challengeOf(*verifier));
        QVERIFY(!address.toString().contains(*verifier));
    }

    // ---- e-mail and password ----

    void signUpSignOutSignIn() {
        MachinePlaces places;
        auto client = machine(places);
        const QString email = uniqueEmail();
        const std::optional<CloudSession> created =
            awaitTask(client->auth.signUp(email, QStringLiteral("correct horse"), redirect));
        // The emulator signs a new account in at once. A project that wants the address confirmed
        // first returns no session, which signUpRequestShape covers.
        QVERIFY(created.has_value());
        QCOMPARE(created->user.email, std::optional<QString>(email));
        QCOMPARE(created->user.provider(), QStringLiteral("email"));
        awaitTask(client->auth.signOut());
        QVERIFY(!client->auth.currentSession());
        awaitTask(client->auth.signInWithPassword(email, QStringLiteral("correct horse")));
        // Signing in again without signing out is accepted and announced again, which is why the
        // expected sequence ends with two SignedIn events.
        awaitTask(client->auth.signInWithPassword(email, QStringLiteral("correct horse")));
        QCOMPARE(client->auth.currentUser()->id, created->user.id);
        QCOMPARE(eventsOf(client->events),
                 (QList<AuthEvent>{AuthEvent::InitialSession, AuthEvent::SignedIn, AuthEvent::SignedOut,
                                   AuthEvent::SignedIn, AuthEvent::SignedIn}));
        // The first event comes from initialize on an empty store, so it carries no session.
        QVERIFY(!client->events.first().session);
        QCOMPARE(client->events.last().session->user.id, created->user.id);
    }

    void serviceRefusals_data() {
        // Each row names the password to try, whether to sign up or sign in with it, and the
        // service's own wording, which must reach the user unchanged.
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("signUp");
        QTest::addColumn<QString>("message");
        QTest::newRow("wrong password") << "wrong horse" << false << "Invalid login credentials";
        QTest::newRow("address taken") << "correct horse" << true << "User already registered";
        QTest::newRow("weak password") << "12345" << true << "Password should be at least 6 characters.";
    }

    void serviceRefusals() {
        QFETCH(QString, password);
        QFETCH(bool, signUp);
        QFETCH(QString, message);
        MachinePlaces places;
        auto client = machine(places);
        const QString email = uniqueEmail();
        // The account exists with "correct horse" before the refused request, so the first row
        // fails on its password alone and the second on its address alone.
        awaitTask(client->auth.signUp(email, QStringLiteral("correct horse"), redirect));
        awaitTask(client->auth.signOut());
        // Drops the events of the preparation, so the empty list below speaks only of the refused
        // request.
        client->events.clear();
        // The weak password has five characters and therefore gets a fresh address; with the
        // registered one the refusal could be about the address instead. "correct horse" is longer
        // than six and keeps the registered address, as that row needs.
        const QString failure = signUp ? failureOf<AuthException>(client->auth.signUp(
                                             signUp && password.size() < 6 ? uniqueEmail() : email, password, redirect))
                                       : failureOf<AuthException>(client->auth.signInWithPassword(email, password));
        QCOMPARE(failure, message);
        QVERIFY(client->events.isEmpty());
        QVERIFY(!client->auth.currentSession());
    }

    // ---- browser sign-in (PKCE) ----

    void browserSignIn() {
        MachinePlaces places;
        auto client = machine(places);
        // The same client has to start and finish the attempt, or share its store: the address
        // holds the challenge, and the matching verifier stays behind in the credential store.
        const QUrl start = awaitTask(client->auth.authorizationUrl(QStringLiteral("google"), redirect));
        const QUrl landing = followBrowserSignIn(start, redirect);
        // On failure the whole landing address is printed, since a refused sign-in puts its reason
        // there.
        QVERIFY2(QUrlQuery(landing).hasQueryItem("code"), qPrintable(landing.toString()));
        const CloudSession session = awaitTask(client->auth.exchangeCodeFromLink(quilloryLink(landing)));
        QCOMPARE(session.user.email, std::optional<QString>(QStringLiteral("oauth.user@example.test")));
        QCOMPARE(session.user.provider(), QStringLiteral("google"));
        QCOMPARE(session.user.fullName(), QStringLiteral("OAuth Test User"));
        QCOMPARE(client->events.last().event, AuthEvent::SignedIn);
        // Spent: the verifier is gone, so the same link cannot be exchanged a second time.
        QVERIFY(!awaitTask(client->store.loadVerifier()));
        QVERIFY(failureOf<AuthException>(client->auth.exchangeCodeFromLink(quilloryLink(landing)))
                    .startsWith("PKCE code verifier not found"));
    }

    void abandonedAttemptIsReplaced() {
        MachinePlaces places;
        auto client = machine(places);
        const QUrl abandoned = awaitTask(client->auth.authorizationUrl(QStringLiteral("google"), redirect));
        // Starting a second attempt replaces the saved verifier. The code won from the first
        // address then belongs to a challenge that no longer fits, so the exchange is refused and
        // no session appears.
        awaitTask(client->auth.authorizationUrl(QStringLiteral("apple"), redirect));
        const QUrl landing = followBrowserSignIn(abandoned, redirect);
        QCOMPARE(failureOf<AuthException>(client->auth.exchangeCodeFromLink(quilloryLink(landing))),
                 QStringLiteral("code challenge does not match previously saved code verifier"));
        QVERIFY(!client->auth.currentSession());
    }

    void linkErrors_data() {
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("message");
        // The rows cover both places where the service may put its parameters, the query and the
        // fragment, and both ways of writing a space, "+" and "%20".
        QTest::newRow("description in the query")
            << "quillory://"
               "login-callback?error=access_denied&error_code=signup_disabled&error_description=Signups+not+allowed"
            << "Signups not allowed";
        QTest::newRow("description in the fragment")
            << "quillory://login-callback#error=server_error&error_description=Unable%20to%20exchange&sb="
            << "Unable to exchange";
        // An error is reported even when a code stands beside it, here and in the next row,
        // whatever their order in the link.
        QTest::newRow("code only") << "quillory://login-callback?error_code=bad_oauth_state&code=abc"
                                   << "bad_oauth_state";
        QTest::newRow("bare error wins over a code") << "quillory://login-callback?code=abc&error=access_denied"
                                                     << "access_denied";
        QTest::newRow("no code") << "quillory://login-callback?state=x"
                                 << "No authorisation code in the sign-in link.";
    }

    void linkErrors() {
        QFETCH(QString, link);
        QFETCH(QString, message);
        MachinePlaces places;
        FakeHttpServer fake([](const FakeRequest&) { return FakeResponse::json(200, sessionAnswer()); });
        CloudMachine client(fakeProject(fake.url()), places.service, places.settingsFile());
        // A verifier is in place so that a missing one cannot be the reason for the failure; 43
        // characters is the shortest PKCE allows.
        awaitTask(client.store.saveVerifier(QStringLiteral("v").repeated(43)));
        QCOMPARE(failureOf<AuthException>(client.auth.exchangeCodeFromLink(QUrl(link))), message);
        // The link is judged on its own content, so the code in two of the rows is never sent.
        QVERIFY(fake.requests().isEmpty());
    }

    // ---- requests and answers, against a fake project ----

    void signUpRequestShape() {
        MachinePlaces places;
        FakeHttpServer fake([](const FakeRequest&) {
            // A project that confirms e-mail first answers a bare user.
            return FakeResponse::json(200, R"({"id":"8f1c2a57-0000-4000-8000-000000000002","email":"a@b.test"})");
        });
        CloudMachine client(fakeProject(fake.url()), places.service, places.settingsFile());
        awaitTask(client.auth.initialize());
        // A user without tokens is a valid answer to a sign-up and gives none. The same lack of
        // tokens in a password sign-in is an error, as the last row of errorAnswers shows.
        QCOMPARE(awaitTask(client.auth.signUp("a@b.test", "pass+word", redirect)), std::nullopt);
        QVERIFY(!client.auth.currentSession());
        // No SignedIn event may follow, since nobody is signed in until the address is confirmed.
        QCOMPARE(eventsOf(client.events), QList<AuthEvent>{AuthEvent::InitialSession});
        const FakeRequest& request = fake.requests().first();
        QCOMPARE(request.method, QByteArray("POST"));
        QCOMPARE(request.target,
                 QByteArray("/auth/v1/signup?redirect_to=http%3A%2F%2Flocalhost%3A8765%2Fauth%2Fcallback"));
        QCOMPARE(request.headers.value("apikey"), QByteArray("publishable-test-key"));
        // Without a session there is no user token to send, so the publishable key stands in both
        // headers.
        QCOMPARE(request.headers.value("authorization"), QByteArray("Bearer publishable-test-key"));
        QCOMPARE(request.headers.value("x-supabase-api-version"), QByteArray("2024-01-01"));
        const QJsonObject body = QJsonDocument::fromJson(request.body).object();
        QCOMPARE(body.value("email").toString(), QStringLiteral("a@b.test"));
        // The plus sign shows that the password travels as JSON; read as form data it would turn
        // into a space.
        QCOMPARE(body.value("password").toString(), QStringLiteral("pass+word"));
        QCOMPARE(body.value("code_challenge_method").toString(), QStringLiteral("s256"));
        // The confirmation link comes back with a code for this verifier.
        QCOMPARE(body.value("code_challenge").toString(), Pkce::challengeOf(*awaitTask(client.store.loadVerifier())));
    }

    void errorAnswers_data() {
        QTest::addColumn<FakeResponse>("answer");
        QTest::addColumn<bool>("retryable");
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("status");
        // The rows fix which field of an error body becomes the message, and which answers count
        // as a passing fault worth another try. The status column is compared for both Auth
        // exceptions.
        QTest::newRow("versioned body") << FakeResponse::json(
                                               400, R"({"code":"email_not_confirmed","message":"Email not confirmed"})")
                                        << false << "Email not confirmed" << 400;
        // "msg" wins over "message" when both are filled; the next row shows that an empty "msg"
        // does not count.
        QTest::newRow("unversioned body, msg first")
            << FakeResponse::json(
                   400,
                   R"({"code":400,"error_code":"invalid_credentials","msg":"Invalid login credentials","message":"other"})")
            << false << "Invalid login credentials" << 400;
        QTest::newRow("empty msg falls through to message")
            << FakeResponse::json(429, R"({"msg":"","message":"Request rate limit reached"})") << false
            << "Request rate limit reached" << 429;
        // The description is preferred to the short error name, which is used only when it stands
        // alone, as in the next row.
        QTest::newRow("OAuth shape")
            << FakeResponse::json(400, R"({"error":"invalid_grant","error_description":"Invalid login credentials"})")
            << false << "Invalid login credentials" << 400;
        QTest::newRow("bare error") << FakeResponse::json(400, R"({"error":"invalid_grant"})") << false
                                    << "invalid_grant" << 400;
        QTest::newRow("gateway page 502")
            << FakeResponse::text(502, "text/html", "<html><body>Bad Gateway</body></html>") << true
            << "The sign-in service is unavailable (HTTP 502)" << 502;
        // For a gateway status the body is ignored, even readable JSON: the user sees the general
        // sentence with the number 504, not "timeout".
        QTest::newRow("gateway 504 with JSON") << FakeResponse::json(504, R"({"message":"timeout"})") << true
                                               << "The sign-in service is unavailable (HTTP 504)" << 504;
        // A 403 without JSON is a refusal, not an outage, so it is not retryable, and the page's
        // text is quoted to show who answered.
        QTest::newRow("HTML refusal")
            << FakeResponse::text(403, "text/html", "<html><body>Forbidden by proxy</body></html>") << false
            << "Unexpected answer from the sign-in service (HTTP 403): <html><body>Forbidden by proxy</body></html>"
            << 403;
        // Status 200 alone proves nothing: a network's login page can answer in the service's
        // place, so the body must be a session.
        QTest::newRow("HTML instead of a session")
            << FakeResponse::text(200, "text/html", "<html>captive portal</html>") << false
            << "Unexpected answer from the sign-in service (HTTP 200): <html>captive portal</html>" << 200;
        QTest::newRow("session without tokens") << FakeResponse::json(200, R"({"user":{"id":"x"}})") << false
                                                << "The sign-in answer has no access_token" << 200;
    }

    void errorAnswers() {
        QFETCH(FakeResponse, answer);
        QFETCH(bool, retryable);
        QFETCH(QString, message);
        QFETCH(int, status);
        MachinePlaces places;
        // The answer is captured by value, so the handler keeps its own copy for whenever a
        // request arrives.
        FakeHttpServer fake([answer](const FakeRequest&) { return answer; });
        CloudMachine client(fakeProject(fake.url()), places.service, places.settingsFile());
        // The kind of exception is part of what is tested: each handler checks the row's retryable
        // flag before the message. Handlers are tried in order, so the retryable kind stands
        // before the general AuthException.
        try {
            awaitTask(client.auth.signInWithPassword("a@b.test", "secret1"));
            QFAIL("no failure");
        } catch (const AuthRetryableFetchException& error) {
            QVERIFY(retryable);
            QCOMPARE(error.message(), message);
            QCOMPARE(error.status(), status);
        } catch (const AuthException& error) {
            QVERIFY(!retryable);
            QCOMPARE(error.message(), message);
            QCOMPARE(error.status(), status);
        } catch (const FormatException& error) {
            QVERIFY(!retryable);
            QCOMPARE(error.message(), message);
        }
        QVERIFY(!client.auth.currentSession());
    }

    void offlineIsRetryable() {
        MachinePlaces places;
        FakeHttpServer closing([](const FakeRequest&) { return FakeResponse::hungUp(); });
        const int closedPort = freePort();
        // Two ways of having no service: a port where nothing is expected to listen, and a server
        // that accepts the request and hangs up without an answer. Both must end in the retryable
        // exception.
        for (const QUrl& url : {QUrl(QStringLiteral("http://127.0.0.1:%1").arg(closedPort)), closing.url()}) {
            CloudMachine client(fakeProject(url), places.service, places.settingsFile());
            const QString failure =
                failureOf<AuthRetryableFetchException>(client.auth.signInWithPassword("a@b.test", "secret1"));
            // The uncaught-error handler recognises the kind by its name in the text.
            QVERIFY2(failure.startsWith("AuthRetryableFetchException: "), qPrintable(failure));
        }
    }

    // ---- persistence ----

    void sessionPersistsInCredentialStore() {
        MachinePlaces places;
        const QString email = uniqueEmail();
        CloudSession session;
        {
            // The inner block destroys the first client, so what follows can only come from the
            // credential store and the settings file.
            auto first = machine(places);
            session = *awaitTask(first->auth.signUp(email, QStringLiteral("correct horse"), redirect));
        }
        // The tokens are secrets: in the credential store, never in the preferences file.
        const QString secret = storedSecret(places.service, QStringLiteral("cloud_session_tokens"));
        QVERIFY(secret.contains(session.refreshToken));
        QFile preferences(places.settingsFile());
        QVERIFY(preferences.open(QIODevice::ReadOnly));
        const QByteArray facts = preferences.readAll();
        // Finding the user's id shows that the right file was read and written; without it, the
        // two checks for absent tokens would also pass on an empty file.
        QVERIFY(facts.contains(session.user.id.toUtf8()));
        QVERIFY(!facts.contains(session.accessToken.toUtf8()));
        QVERIFY(!facts.contains(session.refreshToken.toUtf8()));

        auto restarted = machine(places);
        // A restored session is announced by InitialSession alone. A SignedIn event here would
        // look to listeners like a new sign-in.
        QCOMPARE(eventsOf(restarted->events), QList<AuthEvent>{AuthEvent::InitialSession});
        QCOMPARE(restarted->events.first().session->user.id, session.user.id);
        QCOMPARE(restarted->events.first().session->user.email, std::optional<QString>(email));
        // The token is still valid, so a restart takes it over as it is instead of refreshing it.
        QCOMPARE(restarted->auth.currentSession()->accessToken, session.accessToken);

        awaitTask(restarted->auth.signOut());
        QCOMPARE(storedSecret(places.service, QStringLiteral("cloud_session_tokens")), QString());
        // A third client on the same places shows that the sign-out lasts beyond the one that
        // performed it.
        auto afterSignOut = machine(places);
        QVERIFY(!afterSignOut->auth.currentSession());
        QVERIFY(!afterSignOut->events.first().session);
    }

    void newListenerGetsLatestState() {
        MachinePlaces places;
        auto client = machine(places);
        awaitTask(client->auth.signUp(uniqueEmail(), QStringLiteral("correct horse"), redirect));
        // The listener writes to this list by reference, so it is declared before the context
        // object and outlives it.
        QList<AuthState> seen;
        QObject context;
        client->auth.listen(&context, [&seen](const AuthState& state) { seen.append(state); });
        // A late listener is called at once, with the latest state only: SignedIn arrives, the
        // earlier InitialSession does not.
        QCOMPARE(seen.size(), 1);
        QCOMPARE(seen.first().event, AuthEvent::SignedIn);
        QCOMPARE(seen.first().session->user.id, client->auth.currentUser()->id);
        awaitTask(client->auth.signOut());
        QCOMPARE(eventsOf(seen), (QList<AuthEvent>{AuthEvent::SignedIn, AuthEvent::SignedOut}));
    }

    // ---- refresh ----

    void refreshRotatesTokens() {
        MachinePlaces places;
        auto client = machine(places);
        // Copied before the refresh, because currentSession gives the new tokens afterwards.
        const CloudSession before =
            *awaitTask(client->auth.signUp(uniqueEmail(), QStringLiteral("correct horse"), redirect));
        awaitTask(client->auth.refreshSession());
        const CloudSession after = *client->auth.currentSession();
        QVERIFY(after.refreshToken != before.refreshToken);
        QCOMPARE(after.user.id, before.user.id);
        QCOMPARE(client->events.last().event, AuthEvent::TokenRefreshed);
        // The rotated token must also reach the store. If only memory held it, a restart would
        // bring back the spent one, and using that ends the session.
        QVERIFY(storedSecret(places.service, QStringLiteral("cloud_session_tokens")).contains(after.refreshToken));
    }

    void spentRefreshTokenEndsSession() {
        MachinePlaces places;
        auto first = machine(places);
        awaitTask(first->auth.signUp(uniqueEmail(), QStringLiteral("correct horse"), redirect));
        // A second client restored from the same store holds the same refresh token.
        auto second = machine(places);
        // Makes sure both clients start from one token; otherwise the refusal below would prove
        // nothing.
        QCOMPARE(second->auth.currentSession()->refreshToken, first->auth.currentSession()->refreshToken);
        // This spends the shared token: the first client now holds its successor, the second still
        // the old one.
        awaitTask(first->auth.refreshSession());
        QCOMPARE(failureOf<AuthException>(second->auth.refreshSession()),
                 QStringLiteral("Invalid Refresh Token: Already Used"));
        // A refusal by the service ends the local session, unlike a missing connection, which
        // leaves it in place in offlineRestoreKeepsSession.
        QVERIFY(!second->auth.currentSession());
        QCOMPARE(second->events.last().event, AuthEvent::SignedOut);
        // The service treats the reuse as theft and ends the whole session, the rotated token too.
        QCOMPARE(failureOf<AuthException>(first->auth.refreshSession()),
                 QStringLiteral("Invalid Refresh Token: Already Used"));
        QCOMPARE(first->events.last().event, AuthEvent::SignedOut);
    }

    void concurrentCallersShareOneRefresh() {
        MachinePlaces places;
        // The clock jumps two hours ahead only after the sign-up, so that no background refresh of the
        // new session is under way when the two callers ask: from then on every token is due at once.
        auto ahead = std::make_shared<qint64>(0);
        // The lambda shares the offset and reads it at each call, so changing the number moves the
        // time of a client that is already running.
        auto client = machine(places, {}, [ahead] { return QDateTime::currentDateTimeUtc().addSecs(*ahead); });
        awaitTask(client->auth.signUp(uniqueEmail(), QStringLiteral("correct horse"), redirect));
        *ahead = 7200;
        client->events.clear();
        QString a, b;
        // The coroutine reaches its captures through this lambda object, so the object has to live
        // until both tasks have ended.
        auto ask = [&](QString& into) -> QCoro::Task<void> { into = co_await client->auth.accessToken(); };
        // A QCoro task starts running when it is called, so the first request is already under way
        // when the second caller asks.
        QCoro::Task<void> first = ask(a);
        awaitTask(ask(b));
        awaitTask(std::move(first));
        // Two refreshes with one single-use token would have ended the session.
        QCOMPARE(a, b);
        QVERIFY(client->auth.currentSession());
        // Equal tokens alone could come from callers that never refreshed; the count of one shows
        // that a refresh took place and that both shared it.
        QCOMPARE(eventsOf(client->events).count(AuthEvent::TokenRefreshed), 1);
    }

    void expiringSessionRefreshesAhead() {
        // Needs an emulator of its own, whose access tokens last three seconds, and a client with
        // shortened timing, so that real expiry can be watched without moving the clock.
        EmulatorStack shortLived({QStringLiteral("--access-token-ttl"), QStringLiteral("3")});
        QVERIFY2(shortLived.isRunning(), qPrintable(shortLived.failure()));
        MachinePlaces places;
        CloudMachine client(shortLived.config(), places.service, places.settingsFile(), {1s, 200ms});
        awaitTask(client.auth.initialize());
        const CloudSession first =
            *awaitTask(client.auth.signUp(uniqueEmail(), QStringLiteral("correct horse"), redirect));
        // Nothing here asks for a refresh, so the client must do it unprompted. Waiting for two
        // shows that the first one arranged the next; the limit of 20000 ms leaves ample room at
        // three seconds a token.
        QTRY_VERIFY_WITH_TIMEOUT(eventsOf(client.events).count(AuthEvent::TokenRefreshed) >= 2, 20000);
        QVERIFY(client.auth.currentSession()->accessToken != first.accessToken);
        QCOMPARE(client.auth.currentUser()->id, first.user.id);
    }

    void offlineRestoreKeepsSession() {
        MachinePlaces places;
        CloudSession session;
        {
            // The session is made with the emulator, then this client is destroyed and the next
            // one finds the session in the same places.
            auto online = machine(places);
            session = *awaitTask(online->auth.signUp(uniqueEmail(), QStringLiteral("correct horse"), redirect));
        }
        const CloudConfig offline = fakeProject(QUrl(QStringLiteral("http://127.0.0.1:%1").arg(freePort())));
        // Its address leads to a port with no server and its clock runs 7200 seconds ahead, so the
        // restored token is due while no refresh can succeed.
        CloudMachine client(offline, places.service, places.settingsFile(), {90s, 1h},
                            [] { return QDateTime::currentDateTimeUtc().addSecs(7200); });
        awaitTask(client.auth.initialize());
        // Due for refresh, and no connection: the session stays, the refresh waits for later.
        QCOMPARE(eventsOf(client.events), QList<AuthEvent>{AuthEvent::InitialSession});
        QCOMPARE(client.auth.currentUser()->id, session.user.id);
        // The caller learns that no usable token can be had at the moment, yet the session
        // survives the failure, so a later attempt can still succeed.
        QVERIFY(failureOf<AuthRetryableFetchException>(client.auth.accessToken())
                    .startsWith("AuthRetryableFetchException"));
        QVERIFY(client.auth.currentSession());
        // Signing out offline still ends the session on this machine.
        awaitTask(client.auth.signOut());
        QVERIFY(!client.auth.currentSession());
        QCOMPARE(client.events.last().event, AuthEvent::SignedOut);
        // The stored tokens go too, although the service could not be told; otherwise the next
        // start would restore the session the user has ended.
        QCOMPARE(storedSecret(places.service, QStringLiteral("cloud_session_tokens")), QString());
    }

    void configFromEnvironment() {
        // Environment variables belong to the whole process, so the old values are kept and put
        // back at the end.
        const QByteArray oldUrl = qgetenv("QUILLORY_SUPABASE_URL"), oldKey = qgetenv("QUILLORY_SUPABASE_KEY");
        qputenv("QUILLORY_SUPABASE_URL", " https://ref.supabase.example/ ");
        qputenv("QUILLORY_SUPABASE_KEY", "sb_publishable_key");
        const CloudConfig configured = CloudConfig::standard();
        // The spaces around the address and its closing slash are gone; paths such as
        // "/auth/v1/signup" can then be added without doubling the slash.
        QCOMPARE(configured.projectUrl, QUrl("https://ref.supabase.example"));
        QCOMPARE(configured.publishableKey, QStringLiteral("sb_publishable_key"));
        QVERIFY(!configured.isLocalMode());
        // Set but empty overrides the build-time value: local mode.
        qputenv("QUILLORY_SUPABASE_URL", "");
        QVERIFY(CloudConfig::standard().isLocalMode());
        qputenv("QUILLORY_SUPABASE_URL", oldUrl);
        qputenv("QUILLORY_SUPABASE_KEY", oldKey);
        // qgetenv gives a null array for a variable that was not set. Putting that back leaves it
        // set but empty, which for the address means local mode, so it has to be removed.
        if (oldUrl.isNull()) qunsetenv("QUILLORY_SUPABASE_URL");
        if (oldKey.isNull()) qunsetenv("QUILLORY_SUPABASE_KEY");
    }

    void localModeHasNoSignIn() {
        MachinePlaces places;
        // An empty configuration means local mode. The client still sends its InitialSession
        // event, without a session, so listeners can start up the same way as with a cloud
        // project.
        CloudMachine client(CloudConfig{}, places.service, places.settingsFile());
        awaitTask(client.auth.initialize());
        QCOMPARE(eventsOf(client.events), QList<AuthEvent>{AuthEvent::InitialSession});
        QVERIFY(!client.events.first().session);
        // The reason is given in words a user can read, not as a failed connection to an empty
        // address.
        QCOMPARE(failureOf<AuthException>(client.auth.signInWithPassword("a@b.test", "secret1")),
                 QStringLiteral("Cloud sign-in is not configured for this build."));
    }
};

QUILLORY_TEST_GUILESS_MAIN(CloudAuthTest)
#include "cloud_auth_test.moc"
