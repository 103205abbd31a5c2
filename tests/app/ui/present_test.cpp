/*
 * Checks the functions behind the account badge, login form, shell banner and themes, with no
 * window open. A table-driven test is a pair of slots: the one ending in _data declares columns
 * and adds rows, and its partner runs once per row and fetches the values by column name. Where a
 * function returns an optional, the row's empty string stands for "no value". The theme tests at
 * the end pin exact ARGB values first, then check that a theme survives the trip through a
 * QPalette and that two colour sets blend member by member.
 */
#include <QJsonObject>
#include <QTest>

#include "present/account_text.h"
#include "present/login_rules.h"
#include "present/shell_text.h"
#include "theme/app_colors.h"
#include "theme/theme.h"

// Makes Role known to Qt's meta-type system, so that a value can be held in a QVariant. The macro
// has to stand at global scope, after the complete definition of Role.
Q_DECLARE_METATYPE(Role)

class PresentTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The rows walk the fallback chain for the name: the e-mail wins over full_name, full_name is
    // used without an e-mail, and "Account" is left when both are missing. The initial is the
    // first letter in upper case, so "grace hopper" gives "G".
    void badgeOfUser_data() {
        QTest::addColumn<QJsonObject>("user");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("initial");
        QTest::addColumn<QString>("picture");
        // Holds both picture keys, so the google row shows which of the two wins and the apple row
        // shows that neither is used.
        const QJsonObject avatar{{"avatar_url", "https://pics.example/a.png"},
                                 {"picture", "https://pics.example/p.png"}};
        QTest::newRow("e-mail first") << QJsonObject{{"id", "u"},
                                                     {"email", "ada@example.com"},
                                                     {"user_metadata", QJsonObject{{"full_name", "Ada L"}}}}
                                      << "ada@example.com"
                                      << "A"
                                      << "";
        QTest::newRow("full name without e-mail")
            << QJsonObject{{"id", "u"}, {"user_metadata", QJsonObject{{"full_name", "grace hopper"}}}} << "grace hopper"
            << "G"
            << "";
        QTest::newRow("neither: Account") << QJsonObject{{"id", "u"}} << "Account"
                                          << "A"
                                          << "";
        // Both picture keys are filled in here and the expected picture is still empty: the
        // provider decides, not a lack of data.
        QTest::newRow("apple never shows a picture")
            << QJsonObject{{"id", "u"},
                           {"email", "x@icloud.com"},
                           {"app_metadata", QJsonObject{{"provider", "apple"}}},
                           {"user_metadata", avatar}}
            << "x@icloud.com"
            << "X"
            << "";
        QTest::newRow("avatar_url before picture") << QJsonObject{{"id", "u"},
                                                                  {"email", "g@gmail.com"},
                                                                  {"app_metadata", QJsonObject{{"provider", "google"}}},
                                                                  {"user_metadata", avatar}}
                                                   << "g@gmail.com"
                                                   << "G"
                                                   << "https://pics.example/a.png";
        // No app_metadata at all in this row, so a picture must not depend on a provider being
        // named.
        QTest::newRow("picture as fallback")
            << QJsonObject{{"id", "u"},
                           {"email", "g@gmail.com"},
                           {"user_metadata", QJsonObject{{"picture", "https://pics.example/p.png"}}}}
            << "g@gmail.com"
            << "G"
            << "https://pics.example/p.png";
    }
    void badgeOfUser() {
        QFETCH(QJsonObject, user);
        QFETCH(QString, name);
        QFETCH(QString, initial);
        QFETCH(QString, picture);
        // Goes through fromJson instead of filling a CloudUser by hand, which puts the JSON key
        // names and their nesting under test as well.
        const CloudUser cloudUser = CloudUser::fromJson(user);
        QCOMPARE(AccountText::displayName(cloudUser), name);
        // The letter comes from the display name, not from the e-mail, which is why a user with
        // neither e-mail nor full name gets the "A" of "Account".
        QCOMPARE(AccountText::initial(AccountText::displayName(cloudUser)), initial);
        // An absent picture becomes a null QString, and QString's comparison treats null and empty
        // as equal, so it matches the "" in the table.
        QCOMPARE(AccountText::pictureUrl(cloudUser).value_or(QString()), picture);
    }

    void emptyNameShowsQuestionMark() { QCOMPARE(AccountText::initial(QString()), QStringLiteral("?")); }

    // The rows sit on the edges of the two rules: "12345" has 5 characters and fails, "123456" has
    // 6 and passes, and "name@" passes because nothing is required after the @. The empty row
    // expects both messages, so one error must not suppress the other.
    void formRules_data() {
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("emailError");
        QTest::addColumn<QString>("passwordError");
        const QString badEmail = "Enter a valid email", badPassword = "Password must be at least 6 characters";
        QTest::newRow("name@ passes") << "name@"
                                      << "secret"
                                      << ""
                                      << "";
        QTest::newRow("no @") << "name.example.com"
                              << "secret" << badEmail << "";
        QTest::newRow("empty") << ""
                               << "" << badEmail << badPassword;
        QTest::newRow("5 characters") << "a@b"
                                      << "12345"
                                      << "" << badPassword;
        QTest::newRow("6 characters") << "a@b"
                                      << "123456"
                                      << ""
                                      << "";
    }
    void formRules() {
        QFETCH(QString, email);
        QFETCH(QString, password);
        QFETCH(QString, emailError);
        QFETCH(QString, passwordError);
        QCOMPARE(LoginRules::emailError(email).value_or(QString()), emailError);
        QCOMPARE(LoginRules::passwordError(password).value_or(QString()), passwordError);
    }

    // The tone is judged from the message text. A lower-case "check" inside some other message
    // must not make it count as good news.
    void messageTone() {
        QVERIFY(LoginRules::isGoodNews(LoginRules::confirmationSent));
        QVERIFY(!LoginRules::isGoodNews("Invalid login credentials"));
        QVERIFY(!LoginRules::isGoodNews("check lower case"));
    }

    void modeTexts() {
        using LoginRules::Mode;
        QCOMPARE(LoginRules::heading(Mode::SignIn), QStringLiteral("Welcome back"));
        QCOMPARE(LoginRules::heading(Mode::CreateAccount), QStringLiteral("Create your account"));
        QCOMPARE(LoginRules::submitText(Mode::CreateAccount), QStringLiteral("Create Account"));
        // Prompt and link are joined without a separator, so the space before "Create one" has to
        // come from one of the two texts.
        QCOMPARE(LoginRules::switchPrompt(Mode::SignIn) + LoginRules::switchLink(Mode::SignIn),
                 QStringLiteral("Don't have an account? Create one"));
        QCOMPARE(LoginRules::switchPrompt(Mode::CreateAccount) + LoginRules::switchLink(Mode::CreateAccount),
                 QStringLiteral("Already have an account? Sign in"));
    }

    // The table amounts to: shown when an update is known and it is either critical or not
    // dismissed. For the "dismissed" row that is true && (false || !true), hence false; with
    // critical set, the same dismissal changes nothing.
    void bannerRule_data() {
        QTest::addColumn<bool>("known");
        QTest::addColumn<bool>("critical");
        QTest::addColumn<bool>("dismissed");
        QTest::addColumn<bool>("shown");
        QTest::newRow("no update") << false << false << false << false;
        QTest::newRow("update") << true << false << false << true;
        QTest::newRow("dismissed") << true << false << true << false;
        QTest::newRow("critical stays after dismiss") << true << true << true << true;
    }
    void bannerRule() {
        QFETCH(bool, known);
        QFETCH(bool, critical);
        QFETCH(bool, dismissed);
        QFETCH(bool, shown);
        // Stays empty when known is false, so the rule is also asked about the case of no update,
        // and the dismissable check further down must be guarded.
        std::optional<UpdateInfo> info;
        if (known) info = UpdateInfo{"1.4.0", "", "https://example.com/download", critical, UpdateMethod::Direct};
        QCOMPARE(ShellText::bannerShown(info, dismissed), shown);
        if (info) QCOMPARE(ShellText::bannerDismissable(*info), !critical);
    }

    void bannerTexts() {
        UpdateInfo info{"1.4.0", "", "https://example.com/download", false, UpdateMethod::Direct};
        QCOMPARE(ShellText::bannerTitle(info), QStringLiteral("Quillory 1.4.0 is available"));
        QCOMPARE(ShellText::bannerButton(info), QStringLiteral("Download"));
        // Just the method changes between the two button checks, which ties the label to it alone.
        info.method = UpdateMethod::Store;
        QCOMPARE(ShellText::bannerButton(info), QStringLiteral("Open in Store"));
    }

    void pageTitlesAndServer() {
        const QStringList titles{"Dashboard", "Results", "Scout", "Settings"};
        for (int i = 0; i < titles.size(); ++i) QCOMPARE(ShellText::pageTitle(i), titles[i]);
        QCOMPARE(ShellText::serverIndicator(true).text, QStringLiteral("Server online"));
        QCOMPARE(ShellText::serverIndicator(true).colour, Role::Success);
        QCOMPARE(ShellText::serverIndicator(false).text, QStringLiteral("Server offline"));
        QCOMPARE(ShellText::serverIndicator(false).colour, Role::Alert);
    }

    // The values are ARGB with alpha 0xFF, one per theme. An unknown category must get the same
    // greys as IRRELEVANT, and those greys are the one pair in the table that differs between dark
    // and light.
    void categoryAndScoreColours_data() {
        QTest::addColumn<QString>("category");
        QTest::addColumn<QRgb>("dark");
        QTest::addColumn<QRgb>("light");
        QTest::newRow("interview") << "INTERVIEW_REQUEST" << 0xFF48BB78u << 0xFF48BB78u;
        QTest::newRow("listing") << "JOB_LISTING" << 0xFFFFD54Fu << 0xFFFFD54Fu;
        QTest::newRow("rejection") << "REJECTION" << 0xFFFC8181u << 0xFFFC8181u;
        QTest::newRow("irrelevant") << "IRRELEVANT" << 0xFF9E9E9Eu << 0xFF616161u;
        QTest::newRow("unknown") << "SOMETHING" << 0xFF9E9E9Eu << 0xFF616161u;
    }
    void categoryAndScoreColours() {
        QFETCH(QString, category);
        QFETCH(QRgb, dark);
        QFETCH(QRgb, light);
        QCOMPARE(buildDarkTheme().color(categoryRole(category)).rgba(), dark);
        QCOMPARE(buildLightTheme().color(categoryRole(category)).rgba(), light);
    }

    // Three bands over the scores 1 to 5: 4 and 5 are Success, 3 is Amber, 1 and 2 are Alert.
    void scoreColours() {
        const QList<std::pair<int, Role>> cases{
            {5, Role::Success}, {4, Role::Success}, {3, Role::Amber}, {2, Role::Alert}, {1, Role::Alert}};
        for (const auto& [score, role] : cases) QCOMPARE(scoreRole(score), role);
    }

    void paletteValues() {
        const Theme dark = buildDarkTheme(), light = buildLightTheme();
        QCOMPARE(dark.colors.background.rgba(), 0xFF0D0D0Du);
        QCOMPARE(dark.colors.border.rgba(), 0xFF2A2A2Au);
        QCOMPARE(light.colors.surface.rgba(), 0xFFFFFFFFu);
        QCOMPARE(light.colors.textSecondary.rgba(), 0xFF616161u);
        QCOMPARE(dark.accent.rgba(), 0xFF00C853u);
        QCOMPARE(light.accent.rgba(), 0xFF2E7D32u);
        // In the dark theme the text button has its own lighter green, while in the light theme it
        // equals the accent, so the role can't simply be replaced by the accent.
        QCOMPARE(dark.color(Role::TextButton).rgba(), 0xFF69F0AEu);
        QCOMPARE(light.color(Role::TextButton).rgba(), 0xFF2E7D32u);
        QCOMPARE(dark.color(Role::OnMint), QColor(Qt::black));
        QCOMPARE(light.color(Role::OnMint), QColor(Qt::white));
    }

    // A theme is packed into a QPalette and rebuilt from it. Colours, accent and the dark flag
    // must all come back unchanged; a new theme member needs a place in both directions.
    void paletteTravelsThroughQPalette() {
        for (const Theme& theme : {buildDarkTheme(), buildLightTheme()}) {
            const Theme back = Theme::fromPalette(theme.palette());
            QVERIFY(back.colors == theme.colors);
            QCOMPARE(back.accent, theme.accent);
            QCOMPARE(back.dark, theme.dark);
        }
    }

    void lerpMovesEveryColour() {
        const AppColors dark = AppColors::dark(), light = AppColors::light();
        QVERIFY(dark.lerp(light, 0.0) == dark);
        QVERIFY(dark.lerp(light, 1.0) == light);
        const AppColors half = dark.lerp(light, 0.5);
        // Pairs each blended member with its two ends. A colour added to AppColors belongs in this
        // list too, or its blending goes unchecked.
        const QList<std::pair<QColor, std::pair<QColor, QColor>>> members{
            {half.background, {dark.background, light.background}},
            {half.surface, {dark.surface, light.surface}},
            {half.surfaceAlt, {dark.surfaceAlt, light.surfaceAlt}},
            {half.textPrimary, {dark.textPrimary, light.textPrimary}},
            {half.textSecondary, {dark.textSecondary, light.textSecondary}},
            {half.border, {dark.border, light.border}}};
        for (const auto& [mid, ends] : members) {
            // The tolerance of 1 absorbs rounding: for ends 13 and 250 the integer half is 131,
            // while the exact middle 131.5 may round to 132.
            QVERIFY(qAbs(mid.red() - (ends.first.red() + ends.second.red()) / 2) <= 1);
            QVERIFY(qAbs(mid.blue() - (ends.first.blue() + ends.second.blue()) / 2) <= 1);
        }
        // With no target the colours fade out instead of blending: alpha goes from 255 to 127.5,
        // rounded to 128, and the red channel keeps its value.
        const AppColors faded = dark.lerp(std::nullopt, 0.5);
        QCOMPARE(faded.background.alpha(), 128);
        QCOMPARE(faded.background.red(), dark.background.red());
    }
};

// Runs on a QCoreApplication, so a test that creates a widget can't live here. The .moc include
// after it is needed because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(PresentTest)
#include "present_test.moc"
