/*
 * Strokes the mark as arcs and a bar scaled from the box width; paint() is static, so it serves
 * the widget and any other painter, whose state it restores.
 */
#include "components/google_mark.h"

#include <QPainter>
#include <QtMath>

namespace {

// `sweep` is a length, not an end angle: the second arc starts at 1.57 and ends at 3.14, where the
// third begins.
struct Arc {
    double start;
    double sweep;
    QRgb colour;
};

constexpr Arc arcs[] = {
    {-0.05, 1.62, 0xFF4285F4},
    {1.57, 1.57, 0xFF34A853},
    {3.14, 0.79, 0xFFFBBC05},
    {3.93, 1.4, 0xFFEA4335},
};

// Qt measures arcs counter-clockwise in sixteenths of a degree; the mark's table clockwise in
// radians with y pointing down, so both signs flip.
int qtAngle(double radians) {
    // For example 1.57 radians is about 89.95 degrees, which gives -1439.
    return -qRound(qRadiansToDegrees(radians) * 16.0);
}

}  // namespace

GoogleMark::GoogleMark(int size, QWidget* parent) : QWidget(parent), m_size(size) {
    setFixedSize(size, size);
    setAccessibleName(QStringLiteral("Google"));
}

void GoogleMark::paint(QPainter& painter, const QRectF& box) {
    const double w = box.width();
    const double diameter = 0.72 * w;
    const QPointF centre = box.center();
    const QRectF circle(centre.x() - diameter / 2, centre.y() - diameter / 2, diameter, diameter);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    for (const Arc& arc : arcs) {
        QPen pen(QColor::fromRgba(arc.colour), 0.22 * w);
        // Flat caps end at the exact angle; round ones would run half a stroke width into the
        // neighbouring colour.
        pen.setCapStyle(Qt::FlatCap);
        painter.setPen(pen);
        painter.drawArc(circle, qtAngle(arc.start), qtAngle(arc.sweep));
    }
    QPen bar(QColor::fromRgba(0xFF4285F4), 0.22 * w);
    bar.setCapStyle(Qt::RoundCap);
    painter.setPen(bar);
    // The round cap carries the bar another 0.11·w past this end, close to the outer edge of the
    // arcs at 0.47·w.
    painter.drawLine(centre, centre + QPointF(0.7 * w / 2, 0));
    painter.restore();
}

void GoogleMark::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paint(painter, QRectF(rect()));
}
