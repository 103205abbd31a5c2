/*
 * Moves a window from one theme to the next. setMode() and system change events both pass target()
 * to moveTo(), which applies the first theme at once and animates later ones; each animation value
 * ends in apply(), which records the step, restyles the window and emits changed(). The
 * constructor applies nothing, so the window stays unthemed until one of those two triggers comes.
 */
#include "theme/theme_controller.h"

#include <QApplication>
#include <QEvent>
#include <QWidget>

ThemeController::ThemeController(QWidget& root, SystemIsDark systemIsDark, QObject* parent)
    : QObject(parent), m_root(&root), m_systemIsDark(std::move(systemIsDark)) {
    // The palette reaches menus and dialogs parented to the window, too.
    root.setAttribute(Qt::WA_WindowPropagation);
    m_animation.setDuration(static_cast<int>(duration.count()));
    m_animation.setStartValue(0.0);
    m_animation.setEndValue(1.0);
    connect(&m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        const double t = value.toDouble();
        // Starting from the target gives each step its final dark flag; only the colours and
        // accent are blended.
        Theme step = m_to;
        step.colors = m_from.colors.lerp(m_to.colors, t);
        step.accent = lerpColor(m_from.accent, m_to.accent, t);
        apply(step);
    });
    if (qApp) qApp->installEventFilter(this);
}

ThemeController::~ThemeController() {
    if (qApp) qApp->removeEventFilter(this);
}

bool ThemeController::defaultSystemIsDark() {
    return QGuiApplication::palette().color(QPalette::Window).lightness() < 128;
}

Theme ThemeController::target() const {
    switch (m_mode) {
        case ThemeMode::Light:
            return buildLightTheme();
        case ThemeMode::Dark:
            return buildDarkTheme();
        case ThemeMode::System:
            break;
    }
    return m_systemIsDark() ? buildDarkTheme() : buildLightTheme();
}

void ThemeController::setMode(ThemeMode mode) {
    m_mode = mode;
    moveTo(target());
}

void ThemeController::moveTo(const Theme& to) {
    if (!m_applied) {
        apply(to);
        return;
    }
    // Compared with the destination, not the shown step, so repeating a request mid-change doesn't
    // restart the animation.
    if (to.colors == m_to.colors && to.accent == m_to.accent) return;
    // start() has no effect on a running animation, so it is stopped first. Starting again from
    // m_shown avoids a jump when a change is interrupted.
    m_animation.stop();
    m_from = m_shown;
    m_to = to;
    m_animation.start();
}

void ThemeController::apply(const Theme& theme) {
    if (!m_applied) {
        m_from = theme;
        m_to = theme;
        m_applied = true;
    }
    m_shown = theme;
    if (m_root) {
        // Style sheet first: re-polishing restores the palette the window had when its first style
        // sheet came, so the new palette has to go on afterwards.
        m_root->setStyleSheet(theme.styleSheet());
        m_root->setPalette(theme.palette());
    }
    emit changed();
}

bool ThemeController::eventFilter(QObject* watched, QEvent* event) {
    // A filter on the application sees events for other objects too, hence the checks on watched.
    const bool systemChange = (event->type() == QEvent::ApplicationPaletteChange && watched == qApp) ||
                              (event->type() == QEvent::ThemeChange && watched == m_root.data());
    if (systemChange && m_mode == ThemeMode::System) moveTo(target());
    return QObject::eventFilter(watched, event);
}
