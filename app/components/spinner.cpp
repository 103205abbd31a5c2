/*
 * Draws a rotating three-quarter arc whose timer runs from show event to hide event, so a hidden
 * spinner asks for no repaints.
 */
#include "components/spinner.h"

#include <QPainter>

#include "theme/theme.h"

Spinner::Spinner(int diameter, QWidget* parent) : QWidget(parent), m_diameter(diameter) {
    setFixedSize(diameter, diameter);
    setAccessibleName(tr("Loading"));
    m_timer.setInterval(16);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        // One turn takes 360 / 8 = 45 ticks of 16 ms, about 0.72 seconds.
        m_angle = (m_angle + 8) % 360;
        update();
    });
}

void Spinner::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const double stroke = std::max(2.0, m_diameter / 10.0);
    QPen pen(themeOf(this).color(Role::BrandGreen), stroke);
    pen.setCapStyle(Qt::RoundCap);
    painter.setPen(pen);
    const QRectF ring = QRectF(rect()).adjusted(stroke, stroke, -stroke, -stroke);
    // Qt counts arc angles in sixteenths of a degree, counter-clockwise, so the negated start
    // turns the arc clockwise.
    painter.drawArc(ring, -m_angle * 16, 270 * 16);
}

void Spinner::showEvent(QShowEvent*) {
    m_timer.start();
}

void Spinner::hideEvent(QHideEvent*) {
    m_timer.stop();
}
