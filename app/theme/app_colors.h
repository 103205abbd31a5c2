#pragma once

#include <QColor>
#include <QPalette>
#include <optional>

// The six neutral colours that change with the theme. Screens take them from here, never as hex.
struct AppColors {
    QColor background;
    QColor surface;
    QColor surfaceAlt;
    QColor textPrimary;
    QColor textSecondary;
    QColor border;

    static AppColors dark();
    static AppColors light();

    // Every member moved linearly toward `other`'s at fraction t (0: this, 1: other); without
    // another palette every colour fades toward transparent.
    AppColors lerp(const std::optional<AppColors>& other, double t) const;

    bool operator==(const AppColors&) const = default;
};

// The colours that keep one meaning on every screen, in both themes.
namespace FixedColors {
inline const QColor brandGreen{0x00, 0xC8, 0x53};
inline const QColor mint{0x69, 0xF0, 0xAE};
inline const QColor successGreen{0x48, 0xBB, 0x78};
inline const QColor amber{0xFF, 0xD5, 0x4F};
inline const QColor alertRed{0xFC, 0x81, 0x81};
inline const QColor infoBlue{0x63, 0xB3, 0xED};
// The server's starting state and the app-password advice.
inline const QColor warningYellow{0xF6, 0xC9, 0x0E};
}  // namespace FixedColors

// A colour at N % opacity.
QColor withOpacity(QColor color, double fraction);

// Linear interpolation of each channel, alpha included.
QColor lerpColor(const QColor& from, const QColor& to, double t);

// What `top` laid over `below` shows (source-over): opaque whenever `below` is.
QColor over(const QColor& top, const QColor& below);
