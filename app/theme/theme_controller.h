#pragma once

#include <QObject>
#include <QPointer>
#include <QVariantAnimation>
#include <chrono>
#include <functional>
#include <optional>

#include "services/app_state.h"
#include "theme/theme.h"

class QWidget;

// Puts the theme of a mode on a window and keeps it there: light, dark, or the system's (by the
// lightness of the system palette's window colour, followed when the system palette or theme
// changes). A change of theme moves every colour over `duration` instead of snapping.
class ThemeController : public QObject {
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds duration{200};
    using SystemIsDark = std::function<bool()>;

    explicit ThemeController(QWidget& root, SystemIsDark systemIsDark = defaultSystemIsDark, QObject* parent = nullptr);
    ~ThemeController() override;

    ThemeMode mode() const { return m_mode; }
    // The theme on screen now (part-way while a change runs).
    const Theme& shown() const { return m_shown; }
    // The theme the current mode asks for.
    Theme target() const;
    bool animating() const { return m_animation.state() == QAbstractAnimation::Running; }

    void setMode(ThemeMode mode);

    // The application palette's window colour is darker than mid-grey.
    static bool defaultSystemIsDark();

Q_SIGNALS:
    void changed();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void moveTo(const Theme& target);
    void apply(const Theme& theme);

    QPointer<QWidget> m_root;
    SystemIsDark m_systemIsDark;
    ThemeMode m_mode = ThemeMode::System;
    Theme m_shown;
    Theme m_from;
    Theme m_to;
    bool m_applied = false;
    QVariantAnimation m_animation;
};
