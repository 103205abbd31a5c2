#pragma once

#include <QWidget>

#include "theme/theme.h"

// A small rounded label in one status colour: the colour at 15 % behind, the text in the colour.
class PillBadge : public QWidget {
    Q_OBJECT

public:
    PillBadge(const QString& text, Role colour, QWidget* parent = nullptr);
    void setText(const QString& text);
    void setColourRole(Role colour);
    const QString& text() const { return m_text; }
    Role colourRole() const { return m_colour; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_text;
    Role m_colour;
};
