/*
 * Converts between the model's fractional colour components and QColor's 0 to 255 integers, on
 * which palette matching is done.
 */
#include "TimelinePalette.h"

#include <cmath>

namespace {

int eightBitComponent(double component)
{
    // lround() takes halves away from zero, so 127.5 becomes 128, where a plain cast would cut it
    // to 127.
    return int(std::lround(TKColor::unitComponent(component) * 255.0));
}

} // namespace

const std::array<TKColor, 7>& TimelinePalette::colors()
{
    static const std::array<TKColor, 7> palette = {
        TKColor(0, 0, 0), TKColor(1, 0, 0), TKColor(0, 1, 0), TKColor(0, 0, 1),
        TKColor(1, 1, 0), TKColor(1, 0, 1), TKColor(0, 1, 1),
    };
    return palette;
}

TKColor TimelinePalette::storedColor(const QColor& color)
{
    const QColor rgb = color.toRgb();
    return {rgb.red() / 255.0, rgb.green() / 255.0, rgb.blue() / 255.0, rgb.alpha() / 255.0};
}

QColor TimelinePalette::curveColor(const TKColor& color)
{
    return QColor(eightBitComponent(color.red), eightBitComponent(color.green), eightBitComponent(color.blue),
                  eightBitComponent(color.alpha));
}

QColor TimelinePalette::rowColor(const TKColor& color)
{
    QColor opaque = curveColor(color);
    opaque.setAlpha(255);
    return opaque;
}

std::optional<int> TimelinePalette::matchingIndex(const TKColor& color)
{
    // Both sides go through rowColor(), so alpha plays no part: red at half alpha still gives
    // index 1.
    const QColor shown = rowColor(color);
    for (int index = 0; index < int(colors().size()); ++index) {
        if (rowColor(colors()[size_t(index)]) == shown)
            return index;
    }
    return std::nullopt;
}
