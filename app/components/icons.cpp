/*
 * Draws each symbol from lines, arcs and paths in proportion to the box it gets, so the same code
 * serves any size. paintIcon sets up the pen, clears the brush, takes a margin off the box and
 * picks the helper; the helpers read their colour back from the pen. All painter state it changes
 * is put back at the end. makeIcon runs the same drawing on pixmaps to build a QIcon.
 */
#include "components/icons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QtMath>

namespace {

QPen strokePen(const QColor& color, const QRectF& box) {
    // A twelfth of the box width, but at least 1.4 so that small symbols stay visible: a box of 22
    // gets about 1.83, a box of 12 gets the minimum.
    QPen pen(color, std::max(1.4, box.width() / 12.0));
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    return pen;
}

void dashboard(QPainter& p, const QRectF& b, bool solid) {
    // Two equal columns with a gap between them: a width of 20 gives a gap of 2.4 and columns of
    // 8.8.
    const double gap = b.width() * 0.12, w = (b.width() - gap) / 2;
    // The upper tiles are 1.2 and 0.8 column widths high, which staggers the joints; the lower
    // ones take the height that is left, so both columns end at the bottom of the box.
    const QRectF tiles[] = {{b.left(), b.top(), w, w * 1.2},
                            {b.left() + w + gap, b.top(), w, w * 0.8},
                            {b.left(), b.top() + w * 1.2 + gap, w, b.height() - w * 1.2 - gap},
                            {b.left() + w + gap, b.top() + w * 0.8 + gap, w, b.height() - w * 0.8 - gap}};
    for (const QRectF& tile : tiles) {
        if (solid)
            p.fillRect(tile, p.pen().color());
        else
            p.drawRoundedRect(tile, 1.5, 1.5);
    }
}

void inbox(QPainter& p, const QRectF& b, bool solid) {
    QPainterPath tray;
    tray.addRoundedRect(b, 2.5, 2.5);
    if (solid)
        p.fillPath(tray, p.pen().color());
    else
        p.drawPath(tray);
    QPainterPath slot;
    // The slot's line enters at 60 % of the height and dips by another 15 % in the middle.
    const double y = b.top() + b.height() * 0.6;
    slot.moveTo(b.left(), y);
    slot.lineTo(b.left() + b.width() * 0.3, y);
    slot.lineTo(b.left() + b.width() * 0.38, y + b.height() * 0.15);
    slot.lineTo(b.right() - b.width() * 0.38, y + b.height() * 0.15);
    slot.lineTo(b.right() - b.width() * 0.3, y);
    slot.lineTo(b.right(), y);
    if (solid) {
        QPen cut = p.pen();
        cut.setColor(Qt::transparent);
        p.save();
        // Clear mode removes what lies under the stroke whatever the pen's colour, so the slot
        // becomes a gap in the filled tray. The restore below ends that mode.
        p.setCompositionMode(QPainter::CompositionMode_Clear);
        p.drawPath(slot);
        p.restore();
    } else {
        p.drawPath(slot);
    }
}

void radar(QPainter& p, const QRectF& b, bool solid) {
    const QPointF c = b.center();
    const double r = b.width() / 2;
    if (solid) {
        p.setBrush(p.pen().color());
        p.drawEllipse(c, r, r);
        // Without a brush only the strokes erase, so the ring and the line become thin gaps in the
        // disc instead of one large hole. The centre dot is painted after the restore, as in clear
        // mode it would be erased too.
        p.setBrush(Qt::NoBrush);
        p.save();
        p.setCompositionMode(QPainter::CompositionMode_Clear);
        p.drawEllipse(c, r * 0.55, r * 0.55);
        p.drawLine(c, c + QPointF(r * 0.7, -r * 0.7));
        p.restore();
        p.setBrush(p.pen().color());
        p.drawEllipse(c, r * 0.12, r * 0.12);
        return;
    }
    p.drawEllipse(c, r, r);
    p.drawEllipse(c, r * 0.55, r * 0.55);
    p.drawLine(c, c + QPointF(r * 0.7, -r * 0.7));
    p.setBrush(p.pen().color());
    p.drawEllipse(c, r * 0.12, r * 0.12);
    p.setBrush(Qt::NoBrush);
}

void gear(QPainter& p, const QRectF& b, bool solid) {
    const QPointF c = b.center();
    const double outer = b.width() / 2, inner = outer * 0.72;
    QPainterPath path;
    const int teeth = 8;
    // Sixteen steps alternate between tooth and notch, each centred on i·22.5 degrees: step 0 is a
    // tooth from -11.25 to 11.25 degrees on the outer radius. Neighbouring steps meet at the same
    // angle on different radii, so the line joining them forms the tooth's flank.
    for (int i = 0; i < teeth * 2; ++i) {
        const double a0 = (i - 0.5) * M_PI / teeth, a1 = (i + 0.5) * M_PI / teeth;
        const double r = i % 2 == 0 ? outer : inner;
        const QPointF p0 = c + QPointF(std::cos(a0) * r, std::sin(a0) * r);
        const QPointF p1 = c + QPointF(std::cos(a1) * r, std::sin(a1) * r);
        if (i == 0)
            path.moveTo(p0);
        else
            path.lineTo(p0);
        path.lineTo(p1);
    }
    path.closeSubpath();
    QPainterPath hole;
    hole.addEllipse(c, outer * 0.3, outer * 0.3);
    if (solid)
        p.fillPath(path.subtracted(hole), p.pen().color());
    else {
        p.drawPath(path);
        p.drawPath(hole);
    }
}

void refresh(QPainter& p, const QRectF& b) {
    const QRectF ring = b.adjusted(b.width() * 0.1, b.height() * 0.1, -b.width() * 0.1, -b.height() * 0.1);
    // Qt counts counter-clockwise from three o'clock in sixteenths of a degree: the arc runs from
    // 30 to 330 degrees and leaves a gap of 60 on the right.
    p.drawArc(ring, 30 * 16, 300 * 16);
    // The arrowhead sits on the arc's start at 30 degrees; the sine is subtracted because y grows
    // downwards.
    const QPointF tip(ring.center().x() + std::cos(qDegreesToRadians(30.0)) * ring.width() / 2,
                      ring.center().y() - std::sin(qDegreesToRadians(30.0)) * ring.height() / 2);
    p.drawLine(tip, tip + QPointF(0, -b.height() * 0.28));
    p.drawLine(tip, tip + QPointF(-b.width() * 0.28, 0));
}

void update(QPainter& p, const QRectF& b) {
    p.drawEllipse(b.adjusted(1, 1, -1, -1));
    const QPointF c = b.center();
    const double h = b.height() * 0.28;
    p.drawLine(c + QPointF(0, -h), c + QPointF(0, h));
    // From the shaft's lower end each barb goes 0.7·h sideways and 0.7·h up, so the head stands at
    // 45 degrees.
    p.drawLine(c + QPointF(0, h), c + QPointF(-h * 0.7, h * 0.3));
    p.drawLine(c + QPointF(0, h), c + QPointF(h * 0.7, h * 0.3));
}

void apple(QPainter& p, const QRectF& b) {
    const QPointF c = b.center() + QPointF(0, b.height() * 0.08);
    const double r = b.width() * 0.3;
    QPainterPath body;
    body.addEllipse(c + QPointF(-r * 0.55, 0), r, r * 1.15);
    body.addEllipse(c + QPointF(r * 0.55, 0), r, r * 1.15);
    // The two ellipses overlap, and the default odd-even rule would leave their common part empty.
    // Winding fill keeps it, and simplified() then merges both into one outline from which the
    // bite is cut.
    body.setFillRule(Qt::WindingFill);
    QPainterPath bite;
    bite.addEllipse(c + QPointF(r * 1.7, -r * 0.3), r * 0.55, r * 0.55);
    p.fillPath(body.simplified().subtracted(bite), p.pen().color());
    QPainterPath leaf;
    leaf.addEllipse(QRectF(c.x(), b.top(), r * 0.7, r * 0.45));
    QTransform turn;
    // Turns the leaf about the point (c.x, b.top). The call made last applies to a point first: it
    // moves the pivot to the origin, then comes the turn of 40 degrees counter-clockwise, then the
    // move back.
    turn.translate(c.x(), b.top());
    turn.rotate(-40);
    turn.translate(-c.x(), -b.top());
    p.fillPath(turn.map(leaf), p.pen().color());
}

}  // namespace

void paintIcon(QPainter& p, Icon icon, const QRectF& box, const QColor& color, bool solid) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(strokePen(color, box));
    p.setBrush(Qt::NoBrush);
    // The margin leaves room for strokes that run along the edge of `b`: with a box of 22 it is
    // 2.2 on each side, while half the pen is about 0.92.
    const QRectF b = box.adjusted(box.width() * 0.1, box.height() * 0.1, -box.width() * 0.1, -box.height() * 0.1);
    switch (icon) {
        case Icon::Dashboard:
            dashboard(p, b, solid);
            break;
        case Icon::Inbox:
            // Another tenth off the top and bottom makes the tray wider than it is high in a
            // square box.
            inbox(p, b.adjusted(0, b.height() * 0.1, 0, -b.height() * 0.1), solid);
            break;
        case Icon::Radar:
            radar(p, b, solid);
            break;
        case Icon::Settings:
            gear(p, b, solid);
            break;
        case Icon::Refresh:
            // From here on `solid` has no effect: these symbols have a single form.
            refresh(p, b);
            break;
        case Icon::Update:
            update(p, b);
            break;
        case Icon::Close: {
            const QRectF x = b.adjusted(b.width() * 0.2, b.height() * 0.2, -b.width() * 0.2, -b.height() * 0.2);
            p.drawLine(x.topLeft(), x.bottomRight());
            p.drawLine(x.topRight(), x.bottomLeft());
            break;
        }
        case Icon::DropDown: {
            QPainterPath tri;
            tri.moveTo(b.left() + b.width() * 0.25, b.top() + b.height() * 0.4);
            tri.lineTo(b.right() - b.width() * 0.25, b.top() + b.height() * 0.4);
            tri.lineTo(b.center().x(), b.top() + b.height() * 0.65);
            tri.closeSubpath();
            p.fillPath(tri, color);
            break;
        }
        case Icon::Logout: {
            p.drawLine(QPointF(b.center().x(), b.top()), QPointF(b.left(), b.top()));
            p.drawLine(QPointF(b.left(), b.top()), QPointF(b.left(), b.bottom()));
            p.drawLine(QPointF(b.left(), b.bottom()), QPointF(b.center().x(), b.bottom()));
            const QPointF mid(b.right(), b.center().y());
            p.drawLine(QPointF(b.left() + b.width() * 0.35, mid.y()), mid);
            p.drawLine(mid, mid + QPointF(-b.width() * 0.25, -b.height() * 0.25));
            p.drawLine(mid, mid + QPointF(-b.width() * 0.25, b.height() * 0.25));
            break;
        }
        case Icon::Apple:
            apple(p, b);
            break;
    }
    p.restore();
}

QIcon makeIcon(Icon icon, const QColor& color, int size, bool solid) {
    QIcon result;
    // A size of 22 gives pixmaps of 22 and 44 device pixels, so the icon stays sharp on
    // high-density displays. The device pixel ratio lets both be painted in the same logical
    // coordinates.
    for (const qreal scale : {1.0, 2.0}) {
        QPixmap pixmap(QSize(size, size) * scale);
        pixmap.setDevicePixelRatio(scale);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        paintIcon(painter, icon, QRectF(0, 0, size, size), color, solid);
        // Painting has to be finished before the pixmap is handed to the icon.
        painter.end();
        result.addPixmap(pixmap);
    }
    return result;
}
