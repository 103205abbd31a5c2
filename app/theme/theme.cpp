/*
 * Resolves roles to colours and passes a theme through a QPalette. palette() writes the neutrals
 * and the accent into palette roles, and fromPalette() reads the same roles back, so themeOf() can
 * recover the theme from a widget's window without knowing the controller. A change to one of
 * these two mappings has to be made in the other. Brightness has no palette role and is derived
 * from the background.
 */
#include "theme/theme.h"

#include <QWidget>

QColor Theme::color(Role role) const {
    // There is no default case, so a compiler that checks enum switches can report a role added
    // without a colour.
    switch (role) {
        case Role::Background:
            return colors.background;
        case Role::Surface:
            return colors.surface;
        case Role::SurfaceAlt:
            return colors.surfaceAlt;
        case Role::TextPrimary:
            return colors.textPrimary;
        case Role::TextSecondary:
        case Role::Irrelevant:
            return colors.textSecondary;
        case Role::Border:
            return colors.border;
        case Role::Accent:
            return accent;
        case Role::BrandGreen:
            return FixedColors::brandGreen;
        case Role::Mint:
            return FixedColors::mint;
        case Role::Success:
        case Role::Interview:
            return FixedColors::successGreen;
        case Role::Amber:
        case Role::JobListing:
            return FixedColors::amber;
        case Role::Alert:
        case Role::Rejection:
            return FixedColors::alertRed;
        case Role::Info:
            return FixedColors::infoBlue;
        case Role::OnAccent:
            return Qt::white;
        case Role::OnMint:
            return dark ? Qt::black : Qt::white;
        case Role::TextButton:
            return dark ? FixedColors::mint : accent;
    }
    // Reached only by a value that is not an enumerator of Role.
    return colors.textPrimary;
}

QPalette Theme::palette() const {
    QPalette p;
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        p.setColor(group, QPalette::Window, colors.background);
        p.setColor(group, QPalette::Base, colors.surface);
        p.setColor(group, QPalette::AlternateBase, colors.surfaceAlt);
        p.setColor(group, QPalette::Button, colors.surfaceAlt);
        p.setColor(group, QPalette::WindowText, colors.textPrimary);
        p.setColor(group, QPalette::Text, colors.textPrimary);
        p.setColor(group, QPalette::ButtonText, colors.textPrimary);
        p.setColor(group, QPalette::PlaceholderText, colors.textSecondary);
        p.setColor(group, QPalette::Mid, colors.border);
        p.setColor(group, QPalette::Highlight, accent);
        p.setColor(group, QPalette::HighlightedText, Qt::white);
        p.setColor(group, QPalette::Link, FixedColors::brandGreen);
        p.setColor(group, QPalette::ToolTipBase, colors.surfaceAlt);
        p.setColor(group, QPalette::ToolTipText, colors.textPrimary);
    }
    // Must come after the loop, which gives the disabled group the primary text colour too.
    p.setColor(QPalette::Disabled, QPalette::WindowText, colors.textSecondary);
    p.setColor(QPalette::Disabled, QPalette::Text, colors.textSecondary);
    p.setColor(QPalette::Disabled, QPalette::ButtonText, colors.textSecondary);
    return p;
}

Theme Theme::fromPalette(const QPalette& p) {
    Theme theme;
    // Reads the Active group, since in Disabled the text role holds the secondary colour. The
    // values follow the member order of AppColors.
    theme.colors = {p.color(QPalette::Active, QPalette::Window),          p.color(QPalette::Active, QPalette::Base),
                    p.color(QPalette::Active, QPalette::AlternateBase),   p.color(QPalette::Active, QPalette::Text),
                    p.color(QPalette::Active, QPalette::PlaceholderText), p.color(QPalette::Active, QPalette::Mid)};
    theme.accent = p.color(QPalette::Active, QPalette::Highlight);
    // Lightness runs from 0 to 255: the dark background 0D0D0D gives 13, the light F5F7FA about
    // 247. While a change between them is animated, the flag read here flips near the middle.
    theme.dark = theme.colors.background.lightness() < 128;
    return theme;
}

Theme build(bool dark, const AppColors& colors, const QColor& accent) {
    return Theme{dark, colors, accent};
}

Theme buildDarkTheme() {
    return build(true, AppColors::dark(), QColor::fromRgba(0xFF00C853));
}

Theme buildLightTheme() {
    return build(false, AppColors::light(), QColor::fromRgba(0xFF2E7D32));
}

Theme themeOf(const QWidget* widget) {
    // The window's palette, which the theme controller sets last: a child's own palette may hold
    // roles the style sheet froze when it was first polished.
    return Theme::fromPalette(widget->window()->palette());
}

Role categoryRole(const QString& category) {
    // Matching is exact and case-sensitive; other text, the empty string included, ends as
    // Irrelevant.
    if (category == QLatin1String("INTERVIEW_REQUEST")) return Role::Interview;
    if (category == QLatin1String("JOB_LISTING")) return Role::JobListing;
    if (category == QLatin1String("REJECTION")) return Role::Rejection;
    return Role::Irrelevant;
}

Role scoreRole(int score) {
    // 4 and above is Success, 3 is Amber, and everything lower, 0 and negatives included, is
    // Alert.
    if (score >= 4) return Role::Success;
    if (score == 3) return Role::Amber;
    return Role::Alert;
}
