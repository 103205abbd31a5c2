#pragma once

class QColor;
class QPainter;
class QRectF;

// A rounded rectangle with an outline, as an antialiased pen of `width` centred on `outline` would
// draw it, in two fills: the outline's colour over the whole, then the inside. Stroking a large
// rounded rectangle with a translucent pen costs the raster engine about ten times as much, and
// the cards are repainted whenever one of their marks changes. Give opaque colours (the outline
// already laid over the fill, see `over`) for the fills to be as cheap as they can be.
void paintFramedRect(QPainter& painter, const QRectF& outline, double radius, double width, const QColor& border,
                     const QColor& fill);
