#pragma once

#include <QColor>
#include <QLabel>

#include "components/plain_label.h"

// A label drawn in one colour at a pixel size; the screens here rebuild their labels when the
// theme changes, so a literal colour in the label's style is safe.
inline QLabel* colouredLabel(const QString& text, const QColor& colour, int pixels, QWidget* parent, int weight = 400,
                             bool italic = false) {
    auto* label = new PlainLabel(text, parent);
    label->setStyleSheet(QStringLiteral("color: %1; font-size: %2px; font-weight: %3; font-style: %4; background: "
                                        "transparent;")
                             .arg(QStringLiteral("rgba(%1,%2,%3,%4)")
                                      .arg(colour.red())
                                      .arg(colour.green())
                                      .arg(colour.blue())
                                      .arg(colour.alphaF()))
                             .arg(pixels)
                             .arg(weight)
                             .arg(italic ? QStringLiteral("italic") : QStringLiteral("normal")));
    return label;
}
