/*
 * Checks the theme at three levels: the colours each role yields, the controller that moves a
 * widget from one theme to another, and the pixels a styled card ends up with. The controller
 * tests give it a root widget, set a mode and read back both the shown colours and the root's
 * palette. The application palette is shared by the tests and is also the input of the system
 * mode, so it is reset before each one.
 */
#include <QApplication>
#include <QFrame>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include "theme/banner_colors.h"
#include "theme/theme_controller.h"

// Lets Role be a column of the data table, which stores values by their metatype.
Q_DECLARE_METATYPE(Role)

namespace {

// True only strictly between the ends, so neither theme's own colour counts as a step. The min and
// max are needed because some colours fall: red in textSecondary goes from 158 in dark to 97 in
// light. Blue is not compared.
bool between(const QColor& c, const QColor& a, const QColor& b) {
    const auto inside = [](int v, int x, int y) { return v > std::min(x, y) && v < std::max(x, y); };
    return inside(c.red(), a.red(), b.red()) && inside(c.green(), a.green(), b.green());
}

}  // namespace

class ThemeTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls this before each test and each data row. Without it the dark palette left by
    // chosenModeIgnoresThePalette would reach later tests.
    void init() { QApplication::setPalette(buildLightTheme().palette()); }

    void firstModeAppliesAtOnce() {
        QWidget root;
        // The callback returns false, as in switchAnimatesEveryColour where a change does animate,
        // so the jump here is due to this being the first mode.
        ThemeController theme(root, [] { return false; });
        theme.setMode(ThemeMode::Dark);
        QVERIFY(!theme.animating());
        QVERIFY(theme.shown().colors == AppColors::dark());
        // rgba() puts alpha in the top byte, so the leading FF also checks that the colour is
        // opaque.
        QCOMPARE(root.palette().color(QPalette::Window).rgba(), 0xFF0D0D0Du);
        QVERIFY(root.styleSheet().contains(QStringLiteral("border-radius: 12px")));
    }

    // The palettes, the accents and the fixed colours, as the product defines them, for every role
    // a screen can ask for.
    void everyRoleHasItsColourInBothThemes_data() {
        // Values in a row are matched to columns by position: role, dark, light. Swapping the two
        // colours would still compile, as both are QRgb.
        QTest::addColumn<Role>("role");
        QTest::addColumn<QRgb>("dark");
        QTest::addColumn<QRgb>("light");
        QTest::newRow("background") << Role::Background << 0xFF0D0D0Du << 0xFFF5F7FAu;
        QTest::newRow("surface") << Role::Surface << 0xFF141414u << 0xFFFFFFFFu;
        QTest::newRow("surfaceAlt") << Role::SurfaceAlt << 0xFF1E1E1Eu << 0xFFF0F2F5u;
        QTest::newRow("textPrimary") << Role::TextPrimary << 0xFFE0E0E0u << 0xFF1A1A1Au;
        QTest::newRow("textSecondary") << Role::TextSecondary << 0xFF9E9E9Eu << 0xFF616161u;
        QTest::newRow("border") << Role::Border << 0xFF2A2A2Au << 0xFFE2E8F0u;
        QTest::newRow("accent") << Role::Accent << 0xFF00C853u << 0xFF2E7D32u;
        QTest::newRow("brand green") << Role::BrandGreen << 0xFF00C853u << 0xFF00C853u;
        QTest::newRow("mint") << Role::Mint << 0xFF69F0AEu << 0xFF69F0AEu;
        QTest::newRow("success green") << Role::Success << 0xFF48BB78u << 0xFF48BB78u;
        QTest::newRow("amber") << Role::Amber << 0xFFFFD54Fu << 0xFFFFD54Fu;
        QTest::newRow("alert red") << Role::Alert << 0xFFFC8181u << 0xFFFC8181u;
        QTest::newRow("info blue") << Role::Info << 0xFF63B3EDu << 0xFF63B3EDu;
        QTest::newRow("interview") << Role::Interview << 0xFF48BB78u << 0xFF48BB78u;
        QTest::newRow("job listing") << Role::JobListing << 0xFFFFD54Fu << 0xFFFFD54Fu;
        QTest::newRow("rejection") << Role::Rejection << 0xFFFC8181u << 0xFFFC8181u;
        // Irrelevant has the same pair as textSecondary, so it changes with the theme, unlike the
        // other three categories.
        QTest::newRow("irrelevant") << Role::Irrelevant << 0xFF9E9E9Eu << 0xFF616161u;
        QTest::newRow("on accent") << Role::OnAccent << 0xFFFFFFFFu << 0xFFFFFFFFu;
        QTest::newRow("on mint") << Role::OnMint << 0xFF000000u << 0xFFFFFFFFu;
        // Mint's value in dark but the accent's in light, so the role follows neither of them in
        // both themes.
        QTest::newRow("text button") << Role::TextButton << 0xFF69F0AEu << 0xFF2E7D32u;
    }
    void everyRoleHasItsColourInBothThemes() {
        QFETCH(Role, role);
        QFETCH(QRgb, dark);
        QFETCH(QRgb, light);
        QCOMPARE(buildDarkTheme().color(role).rgba(), dark);
        QCOMPARE(buildLightTheme().color(role).rgba(), light);
    }

    // The fills that stay the same in both themes: the dashboard's banners and the starting state.
    void fixedFillsHaveTheirColours() {
        QCOMPARE(BannerColors::warningFill.rgba(), 0xFF3B2A00u);
        QCOMPARE(BannerColors::creditsFill.rgba(), 0xFF2A1F0Au);
        QCOMPARE(BannerColors::errorFill.rgba(), 0xFF3B1A1Au);
        QCOMPARE(FixedColors::warningYellow.rgba(), 0xFFF6C90Eu);
    }

    // Every palette colour passes through values between the two themes over 200 ms.
    void switchAnimatesEveryColour() {
        QWidget root;
        ThemeController theme(root, [] { return false; });
        // The first mode applies at once and before the connection below, so the recorded steps
        // belong to the switch to light alone.
        theme.setMode(ThemeMode::Dark);
        QList<AppColors> steps;
        QList<QColor> windowColours;
        connect(&theme, &ThemeController::changed, this, [&] {
            steps.append(theme.shown().colors);
            windowColours.append(root.palette().color(QPalette::Window));
        });
        theme.setMode(ThemeMode::Light);
        QVERIFY(theme.animating());
        // Right after the call the old colours are still shown; the animation needs the event loop
        // to advance.
        QVERIFY(theme.shown().colors == AppColors::dark());
        // QTRY_VERIFY runs the event loop while it waits, which lets the animation go on and fill
        // the two lists.
        QTRY_VERIFY(!theme.animating());
        QVERIFY(theme.shown().colors == AppColors::light());
        QCOMPARE(root.palette().color(QPalette::Window).rgba(), 0xFFF5F7FAu);
        const AppColors dark = AppColors::dark(), light = AppColors::light();
        // All six colours must be part way in the same step, so a colour that jumped at the start
        // or the end fails the check.
        const auto partWay = [&](const AppColors& c) {
            return between(c.background, dark.background, light.background) &&
                   between(c.surface, dark.surface, light.surface) &&
                   between(c.surfaceAlt, dark.surfaceAlt, light.surfaceAlt) &&
                   between(c.textPrimary, dark.textPrimary, light.textPrimary) &&
                   between(c.textSecondary, dark.textSecondary, light.textSecondary) &&
                   between(c.border, dark.border, light.border);
        };
        // One step in between is enough, since the number of steps depends on how quickly the
        // machine delivers them.
        QVERIFY2(std::any_of(steps.begin(), steps.end(), partWay), "no step between the two palettes");
        QVERIFY(std::any_of(windowColours.begin(), windowColours.end(),
                            [&](const QColor& c) { return between(c, dark.background, light.background); }));
        // Compares the declared duration only; the time the switch took is not measured.
        QCOMPARE(ThemeController::duration.count(), 200);
    }

    // Starts light because init() set the light palette. The changes are awaited, as the
    // controller may need the event loop to notice a new palette and to finish moving to it.
    void systemModeFollowsThePalette() {
        QWidget root;
        ThemeController theme(root);
        theme.setMode(ThemeMode::System);
        QVERIFY(theme.shown().colors == AppColors::light());
        QApplication::setPalette(buildDarkTheme().palette());
        QTRY_VERIFY(theme.shown().colors == AppColors::dark());
        QApplication::setPalette(buildLightTheme().palette());
        QTRY_VERIFY(theme.shown().colors == AppColors::light());
    }

    void chosenModeIgnoresThePalette() {
        QWidget root;
        ThemeController theme(root);
        theme.setMode(ThemeMode::Light);
        QApplication::setPalette(buildDarkTheme().palette());
        // Gives a palette change time to be delivered; without this the checks could pass before
        // the controller had a chance to react.
        QCoreApplication::processEvents();
        QVERIFY(!theme.animating());
        QVERIFY(theme.shown().colors == AppColors::light());
    }

    // In the half red row the top's share is 128/255, about 0.502, so green and blue keep 255 ×
    // 0.498 = 127. In the tint row the share is 36/255, about 0.141, so red is 30 + 42 × 0.141 =
    // 36. The last row has nothing visible below, so the top keeps its colour and its alpha of
    // 102.
    void overShowsWhatTheEyeSees_data() {
        QTest::addColumn<QColor>("top");
        QTest::addColumn<QColor>("below");
        QTest::addColumn<QColor>("shown");
        QTest::newRow("opaque top hides") << QColor(10, 20, 30) << QColor(200, 200, 200) << QColor(10, 20, 30);
        QTest::newRow("clear top shows below") << QColor(10, 20, 30, 0) << QColor(200, 100, 50) << QColor(200, 100, 50);
        QTest::newRow("half red on white") << QColor(255, 0, 0, 128) << QColor(255, 255, 255) << QColor(255, 127, 127);
        QTest::newRow("tint on dark stays opaque")
            << QColor(72, 187, 120, 36) << QColor(30, 30, 30) << QColor(36, 52, 43);
        QTest::newRow("on a clear ground keeps its own alpha")
            << QColor(0, 0, 255, 102) << QColor(255, 0, 0, 0) << QColor(0, 0, 255, 102);
    }
    void overShowsWhatTheEyeSees() {
        QFETCH(QColor, top);
        QFETCH(QColor, below);
        QFETCH(QColor, shown);
        const QColor result = over(top, below);
        // One unit of difference per channel is allowed for rounding in the blend.
        const auto near = [](int a, int b) { return std::abs(a - b) <= 1; };
        QVERIFY2(near(result.red(), shown.red()) && near(result.green(), shown.green()) &&
                     near(result.blue(), shown.blue()) && near(result.alpha(), shown.alpha()),
                 qPrintable(result.name(QColor::HexArgb)));
    }

    // The standard controls take the theme's colours from the one style sheet.
    void cardIsDrawnOnSurface() {
        for (const ThemeMode mode : {ThemeMode::Dark, ThemeMode::Light}) {
            // A new root and controller for each mode make every setMode a first one, which
            // applies at once.
            QWidget root;
            auto* layout = new QVBoxLayout(&root);
            auto* card = new QFrame(&root);
            // Set before the style sheet is applied: Qt does not evaluate property selectors again
            // by itself when a property changes later.
            card->setProperty("card", true);
            card->setFixedSize(200, 100);
            layout->addWidget(card);
            ThemeController theme(root, [] { return true; });
            theme.setMode(mode);
            root.resize(240, 140);
            root.show();
            QVERIFY(QTest::qWaitForWindowExposed(&root));
            const QImage image = card->grab().toImage();
            // The middle of the 200 by 100 card, away from its border and rounded corners. On a
            // screen with a pixel ratio of 2 the point is a quarter of the way in, still inside
            // the fill.
            QCOMPARE(QColor(image.pixel(100, 50)), theme.shown().colors.surface);
        }
    }
};

// Provides a main() with the QApplication that palettes and widgets need. The moc output follows
// because the Q_OBJECT class is defined in a .cpp.
QTEST_MAIN(ThemeTest)
#include "theme_test.moc"
