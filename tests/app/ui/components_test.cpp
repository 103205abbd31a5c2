/*
 * Checks the small painted components one at a time: what assistive technology reads from them,
 * which signals and states a click produces, and which colours end up in their pixels. A second
 * group feeds text that looks like markup into labels, cards, snack bars and tooltips and expects
 * it to be shown as typed. Where a test has a root widget, the components are its children and go
 * with it.
 */
#include <QAccessible>
#include <QApplication>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>
#include <QTextDocument>
#include <QVBoxLayout>
#include <cmath>

#include "components/chip.h"
#include "components/google_mark.h"
#include "components/icon_button.h"
#include "components/nav_rail.h"
#include "components/pill_badge.h"
#include "components/plain_label.h"
#include "components/score_badge.h"
#include "components/snack_bar.h"
#include "components/spinner.h"
#include "components/stat_card.h"
#include "components/status_dot.h"
#include "components/warning_box.h"
#include "plain_labels.h"
#include "theme/theme_controller.h"

namespace {

// Asks through the accessibility interface, as a screen reader does, rather than reading the
// widget's property. The marker for a missing interface matches no expected name, so that case
// fails visibly.
QString accessibleNameOf(QWidget* widget) {
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(widget);
    return face ? face->text(QAccessible::Name) : QStringLiteral("<no interface>");
}

}  // namespace

class ComponentsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // What assistive technology reads for each painted component.
    void accessibleNames() {
        QWidget root;
        ThemeController theme(root, [] { return true; });
        theme.setMode(ThemeMode::Dark);
        auto* layout = new QVBoxLayout(&root);
        const QList<std::pair<QWidget*, QString>> cases{
            {new PillBadge(QStringLiteral("Applied"), Role::Success, &root), "Applied"},
            {new Chip(QStringLiteral("linkedin.com"), Role::TextSecondary, &root), "linkedin.com"},
            {new ToggleChip(QStringLiteral("Remote"), true, &root), "Remote"},
            {new StatCard(QStringLiteral("Interviews"), QStringLiteral("3"), Role::Success, &root), "Interviews: 3"},
            {new ScoreBadge(4, &root), "Match score 4 of 5"},
            {new WarningBox(QStringLiteral("No resume yet"), Role::Amber, &root), "No resume yet"},
            {new IconButton(Icon::Refresh, QStringLiteral("Refresh status"), Role::TextSecondary, 32, &root),
             "Refresh status"},
            {new Spinner(24, &root), "Loading"},
            {new GoogleMark(18, &root), "Google"},
        };
        for (const auto& [widget, name] : cases) {
            layout->addWidget(widget);
            QCOMPARE(accessibleNameOf(widget), name);
        }
        // Index 6 is the IconButton in the list above. The static_cast isn't checked, so a case
        // inserted before it means changing the number.
        auto* icon = static_cast<IconButton*>(cases[6].first);
        QCOMPARE(icon->toolTip(), icon->accessibleName());
        QCOMPARE(QAccessible::queryAccessibleInterface(icon)->role(), QAccessible::Button);
    }

    void toggleChipToggles() {
        ToggleChip chip(QStringLiteral("Remote"));
        QVERIFY(!chip.isChecked());
        QTest::mouseClick(&chip, Qt::LeftButton);
        QVERIFY(chip.isChecked());
        QVERIFY(QAccessible::queryAccessibleInterface(&chip)->state().checked);
    }

    void scoreBadgeTakesTheScoreColour_data() {
        QTest::addColumn<int>("score");
        QTest::addColumn<QRgb>("colour");
        QTest::newRow("5") << 5 << FixedColors::successGreen.rgb();
        QTest::newRow("3") << 3 << FixedColors::amber.rgb();
        QTest::newRow("1") << 1 << FixedColors::alertRed.rgb();
    }
    void scoreBadgeTakesTheScoreColour() {
        QFETCH(int, score);
        QFETCH(QRgb, colour);
        QWidget root;
        ThemeController theme(root, [] { return true; });
        theme.setMode(ThemeMode::Dark);
        auto* badge = new ScoreBadge(score, &root);
        // grab renders the badge without a window being shown. The pixel in the middle of the top
        // row lies on the outline, and the mask drops alpha from both sides, so red, green and
        // blue are compared exactly.
        const QImage image = badge->grab().toImage();
        // The outline is drawn in the score's colour.
        QCOMPARE(QColor(image.pixel(image.width() / 2, 0)).rgb() & 0xFFFFFF, colour & 0xFFFFFF);
    }

    void railReportsTheChosenDestination() {
        NavRail rail({{QStringLiteral("Dashboard"), Icon::Dashboard}, {QStringLiteral("Results"), Icon::Inbox}});
        QSignalSpy chosen(&rail, &NavRail::destinationChosen);
        QSignalSpy refresh(&rail, &NavRail::refreshRequested);
        // The buttons are found by object name, "rail" plus the label. The signal carries the
        // position in the list given to the constructor, counted from zero, so Results reports 1.
        QTest::mouseClick(rail.findChild<QAbstractButton*>(QStringLiteral("railResults")), Qt::LeftButton);
        QCOMPARE(chosen.size(), 1);
        QCOMPARE(chosen.first().first().toInt(), 1);
        QTest::mouseClick(&rail.refreshButton(), Qt::LeftButton);
        QCOMPARE(refresh.size(), 1);
        // Selecting from code has to check Dashboard and leave Results unchecked, although Results
        // was the destination clicked last.
        rail.setSelected(0);
        QVERIFY(rail.findChild<QAbstractButton*>(QStringLiteral("railDashboard"))->isChecked());
        QVERIFY(!rail.findChild<QAbstractButton*>(QStringLiteral("railResults"))->isChecked());
    }

    void snackBarReplacesAndLeaves() {
        QWidget window;
        window.resize(900, 620);
        SnackBar::show(&window, QStringLiteral("Saved"), std::chrono::milliseconds(50));
        SnackBar::show(&window, QStringLiteral("Saved again"), std::chrono::milliseconds(50));
        // The second message replaces the first instead of stacking. Both counts are polled, since
        // a bar may leave the window a little after it is dismissed, and the last one goes by
        // itself once its 50 ms are over.
        QTRY_COMPARE(window.findChildren<SnackBar*>().size(), 1);
        QCOMPARE(window.findChild<SnackBar*>()->accessibleName(), QStringLiteral("Saved again"));
        QTRY_COMPARE(window.findChildren<SnackBar*>().size(), 0);
    }

    // What the fixture shows: a label that guesses draws the text as markup, narrower than typed; a
    // plain label draws every character of it.
    void plainLabelDrawsMarkupAsTyped() {
        // Without markup in the fixture both kinds of label would draw the same text and the
        // comparison would prove nothing.
        QVERIFY(Qt::mightBeRichText(hostileText));
        QLabel guessing(hostileText);
        PlainLabel plain(hostileText);
        PlainLabel later;
        later.setText(hostileText);
        // The width of the whole text on one line with the tag characters drawn. The guessing
        // label swallows the tags and comes out narrower; a plain one needs at least this much.
        const int typed = plain.fontMetrics().horizontalAdvance(hostileText);
        QVERIFY2(guessing.sizeHint().width() < typed, "the guessing label reads the text as markup");
        for (const PlainLabel* label : {&plain, &later}) {
            QCOMPARE(label->textFormat(), Qt::PlainText);
            QCOMPARE(label->text(), hostileText);
            QVERIFY(label->sizeHint().width() >= typed);
        }
    }

    // The components that show outside texts (failures, server names, figures) show them as typed.
    void componentsShowOutsideTextsAsTyped() {
        QWidget root;
        root.resize(900, 620);
        auto* layout = new QVBoxLayout(&root);
        auto* warning = new WarningBox(QStringLiteral("first"), Role::Alert, &root);
        warning->setText(hostileText);
        auto* card = new StatCard(hostileText, QStringLiteral("1"), Role::Info, &root);
        card->setValue(hostileText);
        layout->addWidget(warning);
        layout->addWidget(card);
        SnackBar::show(&root, hostileText);
        QCOMPARE(markupLabels(root), QStringList());
        // The warning, the card's figure and label, the snack bar.
        QCOMPARE(literalLabels(root, hostileText), 4);
    }

    // A tooltip has no plain mode: a text that looks like markup goes in escaped.
    void plainToolTipsShowTheTextAsTyped_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("unchanged");
        QTest::newRow("markup") << hostileText << false;
        QTest::newRow("markup after text") << QStringLiteral("https://x.example/<b>y</b>") << false;
        // Contains no tag, but Qt also takes an escaped less-than sign for rich text. Left as it
        // is, the tip would show a bracket instead of the entity that was typed.
        QTest::newRow("escaped entity") << QStringLiteral("a &lt;b&gt; c") << false;
        QTest::newRow("two lines, markup first") << QStringLiteral("<i>one</i>\ntwo") << false;
        QTest::newRow("plain address") << QStringLiteral("https://jobs.example/7?a=1&b=2") << true;
        QTest::newRow("a comparison") << QStringLiteral("3 < 4 and 5 > 4") << true;
        // Qt looks for a tag before the first line break and no further, so this text is already
        // shown plain and needs no escaping.
        QTest::newRow("markup only after the first line") << QStringLiteral("one\n<b>two</b>") << true;
    }

    void plainToolTipsShowTheTextAsTyped() {
        QFETCH(QString, text);
        QFETCH(bool, unchanged);
        const QString tip = plainToolTip(text);
        QCOMPARE(tip == text, unchanged);
        if (unchanged) {
            QVERIFY(!Qt::mightBeRichText(tip));  // a tooltip shows it as plain text
            return;
        }
        // The escaped tip must still look like rich text to Qt, or the tooltip would draw the
        // escapes literally. Rendered as HTML it has to give back the original; simplified folds
        // white space on both sides, because a line break may come back in another form.
        QVERIFY(Qt::mightBeRichText(tip));
        QTextDocument shown;
        shown.setHtml(tip);
        QCOMPARE(shown.toPlainText().simplified(), QString(text).simplified());
    }

    void statusDotSaysWhatItMeans() {
        StatusDot dot;
        dot.setState(FixedColors::alertRed, QStringLiteral("Server offline"));
        QCOMPARE(accessibleNameOf(&dot), QStringLiteral("Server offline"));
        QCOMPARE(dot.toolTip(), QStringLiteral("Server offline"));
    }

    // The G: its blue bar runs from the centre to the right; the other colours sit on the ring.
    void googleMarkColours() {
        QImage image(72, 72, QImage::Format_ARGB32);
        image.fill(Qt::white);
        QPainter painter(&image);
        GoogleMark::paint(painter, QRectF(0, 0, 72, 72));
        painter.end();
        // Each channel may be off by less than 40, which leaves room for blended edges while the
        // four colours stay apart.
        const auto near = [](QRgb pixel, QRgb expected) {
            return qAbs(qRed(pixel) - qRed(expected)) < 40 && qAbs(qGreen(pixel) - qGreen(expected)) < 40 &&
                   qAbs(qBlue(pixel) - qBlue(expected)) < 40;
        };
        // Mid-points of the arcs of the table (clockwise from the x axis, y down) on the ring.
        const double radius = 0.72 * 72 / 2;
        // The samples lie at radius 25.92 around the centre at 36, 36. The first angle is -0.05 +
        // 0.81 = 0.76, which gives the pixel 55, 54 at the lower right, because y grows downwards.
        const auto onRing = [&](double angle) {
            return image.pixel(qRound(36 + radius * std::cos(angle)), qRound(36 + radius * std::sin(angle)));
        };
        QVERIFY(near(onRing(-0.05 + 1.62 / 2), 0xFF4285F4));
        QVERIFY(near(onRing(1.57 + 1.57 / 2), 0xFF34A853));
        QVERIFY(near(onRing(3.14 + 0.79 / 2), 0xFFFBBC05));
        QVERIFY(near(onRing(3.93 + 1.4 / 2), 0xFFEA4335));
        QVERIFY(near(image.pixel(36 + 18, 36), 0xFF4285F4));  // the bar, right of the centre
        QVERIFY(image.pixel(36 - 12, 36) == 0xFFFFFFFF);      // nothing left of the centre inside
    }
};

QTEST_MAIN(ComponentsTest)
#include "components_test.moc"
