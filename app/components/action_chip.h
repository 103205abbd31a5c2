#pragma once

#include <QAbstractButton>

#include "theme/theme.h"

// A rounded chip in one status colour with a leading glyph: filled with the colour at 18 % and
// outlined at 50 % while active, only outlined (at `idleOutline`) while not.
class ActionChip : public QAbstractButton {
    Q_OBJECT

public:
    ActionChip(const QString& text, Role colour, bool active = false, double idleOutline = 0.35,
               QWidget* parent = nullptr);
    void setGlyph(const QString& glyph);
    void setActive(bool active);
    void setColourRole(Role colour);
    bool active() const { return m_active; }
    Role colourRole() const { return m_colour; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString label() const;
    Role m_colour;
    bool m_active;
    double m_idleOutline;
    QString m_glyph;
};
