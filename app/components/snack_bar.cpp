/*
 * Shows a short-lived message over the bottom of a host widget. show() schedules the removal of
 * earlier bars, and the new bar deletes itself when its timer runs out. As a child of the host
 * that also filters its events, it is placed again at each resize and goes when the host goes.
 */
#include "components/snack_bar.h"

#include <QEvent>

#include "theme/theme.h"

SnackBar* SnackBar::show(QWidget* host, const QString& text, std::chrono::milliseconds duration) {
    // Deletion waits for the event loop, so an old bar can still be there when the new one is
    // raised above it.
    for (SnackBar* old : host->findChildren<SnackBar*>(QString(), Qt::FindDirectChildrenOnly)) old->deleteLater();
    auto* bar = new SnackBar(host, text, duration);
    // Qualified, because the static show() hides the inherited one.
    bar->QLabel::show();
    bar->raise();
    return bar;
}

SnackBar::SnackBar(QWidget* host, const QString& text, std::chrono::milliseconds duration) : PlainLabel(text, host) {
    setObjectName(QStringLiteral("snackBar"));
    setAccessibleName(text);
    setWordWrap(true);
    setMargin(12);
    const Theme theme = themeOf(host);
    // Text and background colours trade places so the bar stands out; they are read once and stay
    // as they are if the theme changes.
    setStyleSheet(QStringLiteral("#snackBar { background: %1; color: %2; border-radius: 8px; }")
                      .arg(cssColor(theme.color(Role::TextPrimary)), cssColor(theme.color(Role::Background))));
    host->installEventFilter(this);
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &QObject::deleteLater);
    m_timer.start(duration);
    place();
}

void SnackBar::place() {
    const QWidget* host = parentWidget();
    // A host 1000 wide gives a bar of 560 at x 220, one 400 wide gives 368 at x 16.
    const int width = std::min(560, host->width() - 32);
    const int height = heightForWidth(width);
    // Geometry only: size constraints would re-lay the host out, which resizes it and calls back here.
    setGeometry((host->width() - width) / 2, host->height() - height - 24, width, height);
}

bool SnackBar::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize) place();
    return QLabel::eventFilter(watched, event);
}
