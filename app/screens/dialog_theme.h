#pragma once

#include <QWidget>

// A dialog is a window of its own: it takes the theme (palette and style sheet) of the window it
// opens over, which the theme controller set, then its own rules.
inline void adoptTheme(QWidget* dialog, const QWidget* host, const QString& ownRules = {}) {
    const QWidget* root = host ? host->window() : nullptr;
    if (root) dialog->setPalette(root->palette());
    dialog->setStyleSheet((root ? root->styleSheet() + QLatin1Char('\n') : QString()) + ownRules);
}
