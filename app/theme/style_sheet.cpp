/*
 * Renders a theme as one Qt style sheet. The theme's colours are turned into rgba() text, filled
 * into a list of rules, and the list is joined into a single string. Widgets select a variant
 * through dynamic properties matched by the attribute selectors. The result contains plain colour
 * values with no link back to the theme, so a change of colours needs a newly built sheet, which
 * ThemeController sets at each step of its animation.
 */
#include <QStringList>

#include "theme/theme.h"

QString cssColor(const QColor& color) {
    // Alpha goes out as a fraction with three decimals, fine enough to keep neighbouring 8-bit
    // alphas apart, since one step is about 0.004. Green 0,200,83 at 45 % becomes
    // rgba(0,200,83,0.450). QString::number writes a decimal point whatever the user's locale, so
    // a comma can't split the value into two arguments.
    return QStringLiteral("rgba(%1,%2,%3,%4)")
        .arg(color.red())
        .arg(color.green())
        .arg(color.blue())
        .arg(QString::number(color.alphaF(), 'f', 3));
}

namespace {

QString css(const QColor& color) {
    return cssColor(color);
}

}  // namespace

// The standard controls' look in one place. Widgets opt into a variant with an object property
// (`card`, `textButton`, `oauth`, `divider`, `rail`) rather than restating colours.
QString Theme::styleSheet() const {
    // Colours used by several rules are rendered once here. The text button's goes through color()
    // because it depends on brightness: mint in a dark theme, the accent in a light one.
    const QString bg = css(colors.background), surface = css(colors.surface), alt = css(colors.surfaceAlt),
                  text = css(colors.textPrimary), secondary = css(colors.textSecondary), border = css(colors.border),
                  accentCss = css(accent), textButton = css(color(Role::TextButton));
    // In the rules below, arg() fills every occurrence of a marker, so the combo list's %2 sets
    // both the normal and the selected text colour. Sizes are integers and need their own arg()
    // call after the colour strings. Some lengths belong together: a menu button's 34px right
    // padding holds the arrow's 14px offset and 10px width and leaves 10px before the text; a 10px
    // scroll bar less two 1px margins leaves an 8px handle, rounded by half that, 4px.
    QStringList rules;
    // Order matters: between selectors of equal specificity the later rule wins, and an attribute
    // counts as much as a pseudo-state. QWidget therefore comes first, or its colour and font size
    // would override those of QPushButton and other plain type rules. The invalid rule follows
    // QLineEdit:focus, so a wrong entry stays red while focused. The withMenu rule follows
    // textButton and oauth, whose padding shorthand would otherwise reset its right padding. The
    // oauth button needs its own disabled rule because its normal text colour comes after the
    // general disabled one.
    rules
        << QStringLiteral("QWidget { color: %1; font-size: %2px; }").arg(text).arg(TextSize::body)
        << QStringLiteral("QToolTip { background: %1; color: %2; border: 1px solid %3; }").arg(alt, text, border)
        << QStringLiteral("QFrame[card=\"true\"] { background: %1; border: 1px solid %2; border-radius: 12px; }")
               .arg(surface, border)
        << QStringLiteral("QFrame[card=\"true\"] QLabel { border: none; background: transparent; }")
        << QStringLiteral(
               "QFrame[divider=\"true\"] { background: %1; border: none; max-height: 1px; min-height: 1px; }")
               .arg(border)
        << QStringLiteral("QFrame[vdivider=\"true\"] { background: %1; border: none; max-width: 1px; min-width: 1px; }")
               .arg(border)
        << QStringLiteral(
               "QLineEdit { background: %1; border: 1px solid %2; border-radius: 8px; padding: 9px 12px;"
               " color: %3; selection-background-color: %4; }")
               .arg(alt, border, text, accentCss)
        << QStringLiteral("QLineEdit:focus { border: 1px solid %1; }").arg(accentCss)
        << QStringLiteral("QLineEdit[invalid=\"true\"] { border: 1px solid %1; }").arg(css(FixedColors::alertRed))
        // Left to the platform style, a combo box keeps its light face under the dark palette.
        << QStringLiteral(
               "QComboBox { background: %1; border: 1px solid %2; border-radius: 8px; padding: 5px 10px;"
               " color: %3; }")
               .arg(alt, border, text)
        << QStringLiteral("QComboBox:focus { border: 1px solid %1; }").arg(accentCss)
        << QStringLiteral("QComboBox::drop-down { border: none; width: 24px; }")
        // A mid-grey arrow reads on either theme's field.
        << QStringLiteral("QComboBox::down-arrow { image: url(:/assets/combo_arrow.png); width: 10px; height: 6px; }")
        << QStringLiteral("QComboBox:disabled { color: %1; }").arg(secondary)
        << QStringLiteral(
               "QComboBox QAbstractItemView { background: %1; color: %2; border: 1px solid %3;"
               " selection-background-color: %4; selection-color: %2; }")
               .arg(surface, text, border, alt)
        << QStringLiteral(
               "QPushButton { background: %1; color: white; border: none; border-radius: 8px;"
               " padding: 14px 24px; font-size: 14px; font-weight: 600; }")
               .arg(accentCss)
        << QStringLiteral("QPushButton:disabled { background: %1; color: %2; }")
               .arg(css(withOpacity(accent, 0.45)), css(withOpacity(Qt::white, 0.7)))
        << QStringLiteral("QPushButton:focus { outline: none; border: 2px solid %1; }").arg(css(FixedColors::mint))
        << QStringLiteral(
               "QPushButton[textButton=\"true\"] { background: transparent; color: %1; padding: 4px 6px;"
               " font-weight: 600; }")
               .arg(textButton)
        << QStringLiteral(
               "QPushButton[oauth=\"true\"] { background: transparent; color: %1; border: 1px solid %2;"
               " padding: 0 16px; min-height: 40px; max-height: 40px; font-weight: 500; }")
               .arg(text, border)
        << QStringLiteral("QPushButton[oauth=\"true\"]:disabled { color: %1; }").arg(secondary)
        // A button that opens a menu keeps room for its arrow, centred beside the text.
        << QStringLiteral("QPushButton[withMenu=\"true\"] { padding-right: 34px; }")
        << QStringLiteral(
               "QPushButton::menu-indicator { image: url(:/assets/combo_arrow.png); width: 10px; height: 6px;"
               " subcontrol-origin: padding; subcontrol-position: right center; right: 14px; }")
        << QStringLiteral(
               "QToolButton { background: transparent; border: none; border-radius: 6px; color: %1; padding: 4px; }")
               .arg(secondary)
        << QStringLiteral("QToolButton:hover { background: %1; }").arg(alt)
        << QStringLiteral("QMenu { background: %1; border: 1px solid %2; padding: 4px; }").arg(surface, border)
        << QStringLiteral("QMenu::item { padding: 6px 18px; color: %1; }").arg(text)
        << QStringLiteral("QMenu::item:disabled { color: %1; }").arg(secondary)
        << QStringLiteral("QMenu::item:selected { background: %1; }").arg(alt)
        << QStringLiteral("QMenu::separator { height: 1px; background: %1; margin: 4px 0; }").arg(border)
        // Scroll bars as thin handles on the page, in either theme, not the platform's light trough.
        << QStringLiteral("QScrollBar:vertical { background: transparent; width: 10px; margin: 0; }")
        << QStringLiteral("QScrollBar:horizontal { background: transparent; height: 10px; margin: 0; }")
        << QStringLiteral("QScrollBar::handle { background: %1; border-radius: 4px; margin: 1px; }")
               .arg(css(withOpacity(colors.textSecondary, 0.45)))
        << QStringLiteral("QScrollBar::handle:hover { background: %1; }").arg(secondary)
        << QStringLiteral("QScrollBar::handle:vertical { min-height: 32px; }")
        << QStringLiteral("QScrollBar::handle:horizontal { min-width: 32px; }")
        << QStringLiteral("QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; border: none; }")
        << QStringLiteral("QScrollBar::add-page, QScrollBar::sub-page { background: none; }")
        << QStringLiteral("QLabel[secondary=\"true\"] { color: %1; }").arg(secondary)
        << QStringLiteral("QLabel[headline=\"true\"] { font-size: %1px; font-weight: 700; }").arg(TextSize::headline)
        << QStringLiteral("QLabel[title=\"true\"] { font-size: %1px; font-weight: 600; }").arg(TextSize::title)
        << QStringLiteral("QWidget[page=\"true\"] { background: %1; }").arg(bg)
        << QStringLiteral("QWidget[rail=\"true\"] { background: %1; }").arg(surface)
        << QStringLiteral("QWidget[header=\"true\"] { background: %1; border-bottom: 1px solid %2; }").arg(bg, border);
    // Each rule carries its own braces, so the line break serves only to keep the text readable.
    return rules.join(QLatin1Char('\n'));
}
