#include "components/oauth_button.h"

#include <QEvent>
#include <QPainter>
#include <QPixmap>

#include "components/google_mark.h"
#include "components/icons.h"
#include "theme/theme.h"

OAuthButton::OAuthButton(Mark mark, const QString& label, QWidget* parent)
    : QPushButton(QStringLiteral("  ") + label, parent), m_mark(mark) {
    // The blanks part the symbol from the label; assistive technology reads the label alone.
    setAccessibleName(label);
    setProperty("oauth", true);
    setFixedHeight(42);
    setIconSize(QSize(18, 18));
    setCursor(Qt::PointingHandCursor);
    refreshIcon();
}

void OAuthButton::changeEvent(QEvent* event) {
    // The Apple symbol takes the text colour, which moves with the theme.
    if (event->type() == QEvent::PaletteChange) refreshIcon();
    QPushButton::changeEvent(event);
}

void OAuthButton::refreshIcon() {
    if (m_mark == Mark::Apple) {
        setIcon(makeIcon(Icon::Apple, themeOf(this).color(Role::TextPrimary), 18));
        return;
    }
    QPixmap pixmap(QSize(36, 36));
    pixmap.setDevicePixelRatio(2.0);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    GoogleMark::paint(painter, QRectF(0, 0, 18, 18));
    painter.end();
    setIcon(QIcon(pixmap));
}
