#pragma once

#include "TKColor.h"

#include <QColor>

#include <array>
#include <optional>

// The colours the curve editor offers for a timeline, and how colours pass between the editor
// and the model: a colour is written as 8-bit sRGB components with alpha (each component
// rounded to n / 255), and a palette entry is the timeline's colour when their 8-bit red, green
// and blue match (the rows show the colour opaque, whatever its alpha).
class TimelinePalette {
public:
    TimelinePalette() = delete;

    // Black, red, green, blue, yellow, magenta, cyan.
    static const std::array<TKColor, 7>& colors();

    // The colour as the model stores it: 8-bit components, alpha kept.
    static TKColor storedColor(const QColor& color);
    // The curve's colour (with its alpha) and the row's swatch colour (opaque).
    static QColor curveColor(const TKColor& color);
    static QColor rowColor(const TKColor& color);
    // The index of the palette entry the colour shows as, if any.
    static std::optional<int> matchingIndex(const TKColor& color);
};
