/*
 * Holds the two neutral palettes and the colour arithmetic used on them. Palette blending goes
 * member by member through lerpColor, which works on 8-bit channels, while layering one colour
 * over another works on fractions.
 */
#include "theme/app_colors.h"

#include <algorithm>

namespace {

QColor argb(quint32 value) {
    return QColor::fromRgba(value);
}

}  // namespace

AppColors AppColors::dark() {
    // Positional values: they follow the member order in AppColors, background first and border
    // last.
    return {argb(0xFF0D0D0D), argb(0xFF141414), argb(0xFF1E1E1E), argb(0xFFE0E0E0), argb(0xFF9E9E9E), argb(0xFF2A2A2A)};
}

AppColors AppColors::light() {
    return {argb(0xFFF5F7FA), argb(0xFFFFFFFF), argb(0xFFF0F2F5), argb(0xFF1A1A1A), argb(0xFF616161), argb(0xFFE2E8F0)};
}

QColor lerpColor(const QColor& from, const QColor& to, double t) {
    t = std::clamp(t, 0.0, 1.0);
    // Adding 0.5 before truncation rounds to nearest: 30 to 240 at t 0.25 is 82.5, plus 0.5 gives
    // 83.
    const auto mix = [t](int a, int b) { return static_cast<int>(a + (b - a) * t + 0.5); };
    return QColor(mix(from.red(), to.red()), mix(from.green(), to.green()), mix(from.blue(), to.blue()),
                  mix(from.alpha(), to.alpha()));
}

QColor over(const QColor& top, const QColor& below) {
    const double a = top.alphaF(), b = below.alphaF() * (1 - top.alphaF());
    const double alpha = a + b;
    // Two fully transparent colours leave nothing to divide by below.
    if (alpha <= 0) return QColor(0, 0, 0, 0);
    const auto mix = [&](double mine, double theirs) { return std::clamp((mine * a + theirs * b) / alpha, 0.0, 1.0); };
    return QColor::fromRgbF(static_cast<float>(mix(top.redF(), below.redF())),
                            static_cast<float>(mix(top.greenF(), below.greenF())),
                            static_cast<float>(mix(top.blueF(), below.blueF())), static_cast<float>(alpha));
}

QColor withOpacity(QColor color, double fraction) {
    color.setAlphaF(std::clamp(fraction, 0.0, 1.0));
    return color;
}

AppColors AppColors::lerp(const std::optional<AppColors>& other, double t) const {
    const auto target = [&](const QColor& mine, const QColor& theirs) {
        if (other) return lerpColor(mine, theirs, t);
        // Keeping the hue and dropping only alpha fades the colour without darkening it toward
        // black.
        QColor clear = mine;
        clear.setAlpha(0);
        return lerpColor(mine, clear, t);
    };
    // With no other palette this merely gives target() a valid second argument, which it then
    // ignores.
    const AppColors& to = other ? *other : *this;
    return {target(background, to.background),       target(surface, to.surface),
            target(surfaceAlt, to.surfaceAlt),       target(textPrimary, to.textPrimary),
            target(textSecondary, to.textSecondary), target(border, to.border)};
}
