#pragma once

#include <QColor>

// The dashboard's fixed banner fills, the same in both themes.
namespace BannerColors {
inline const QColor warningFill{0x3B, 0x2A, 0x00};
inline const QColor creditsFill{0x2A, 0x1F, 0x0A};
inline const QColor errorFill{0x3B, 0x1A, 0x1A};
}  // namespace BannerColors
