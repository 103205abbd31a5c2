#pragma once

#include <QAbstractButton>

#include "components/icons.h"
#include "theme/theme.h"

// A button that shows only a symbol; its tooltip is also its accessible name.
class IconButton : public QAbstractButton {
public:
    IconButton(Icon icon, const QString& tooltip, Role colour = Role::TextSecondary, int size = 32,
               QWidget* parent = nullptr);
    QSize sizeHint() const override { return {m_size, m_size}; }
    void setColourRole(Role colour);

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    Icon m_icon;
    Role m_colour;
    int m_size;
    bool m_hovered = false;
};
