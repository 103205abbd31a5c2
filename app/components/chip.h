#pragma once

#include <QAbstractButton>

#include "theme/theme.h"

// An outlined chip with a short text; clickable when something listens to `clicked`. Checkable
// chips (ToggleChip) fill with the accent while checked.
class Chip : public QAbstractButton {
public:
    Chip(const QString& text, Role colour = Role::TextSecondary, QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Role m_colour;
};

class ToggleChip : public Chip {
public:
    explicit ToggleChip(const QString& text, bool checked = false, QWidget* parent = nullptr);
};
