#pragma once

#include <QColor>
#include <QPalette>
#include <QString>

#include "theme/app_colors.h"

class QWidget;

// What a screen asks for instead of a colour value.
enum class Role {
    Background,
    Surface,
    SurfaceAlt,
    TextPrimary,
    TextSecondary,
    Border,
    Accent,
    BrandGreen,
    Mint,
    Success,
    Amber,
    Alert,
    Info,
    Interview,
    JobListing,
    Rejection,
    Irrelevant,
    // Text on the accent and on the theme's secondary colour.
    OnAccent,
    OnMint,
    TextButton,
};

// One theme: brightness, palette and accent. Every colour a screen draws comes from `color`.
struct Theme {
    bool dark = true;
    AppColors colors;
    QColor accent;

    QColor color(Role role) const;
    // The application palette that carries the theme to standard widgets and to `themeOf`.
    QPalette palette() const;
    // The style of the standard controls (cards, fields, buttons, dividers, rail, menus).
    QString styleSheet() const;

    // The theme a palette made by `palette()` carries.
    static Theme fromPalette(const QPalette& palette);
};

Theme build(bool dark, const AppColors& colors, const QColor& accent);
Theme buildDarkTheme();
Theme buildLightTheme();

// The theme in force for a widget: the palette of its themed window.
Theme themeOf(const QWidget* widget);

// The role of an email category's colour (INTERVIEW_REQUEST, JOB_LISTING, REJECTION, else
// irrelevant) and of a match score 1–5.
Role categoryRole(const QString& category);
Role scoreRole(int score);

// A colour as style-sheet text, alpha included.
QString cssColor(const QColor& color);

// Type sizes of the theme's text styles, in logical pixels.
namespace TextSize {
inline constexpr int headline = 22;
inline constexpr int title = 18;
inline constexpr int titleMedium = 15;
inline constexpr int body = 14;
inline constexpr int small = 12;
}  // namespace TextSize
