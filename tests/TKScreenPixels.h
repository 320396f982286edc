#pragma once

// Pixel checks on screenshots of real windows.

#include <QColor>
#include <QImage>
#include <QPoint>

#include <cstdlib>

namespace tktest {

// Whether a pixel within two of the point has the colour (each channel within tolerance steps of
// it): lines and edges are antialiased, their middles are not.
inline bool showsColourNear(const QImage& shot, const QPoint& point, const QColor& colour, int tolerance = 6)
{
    for (int dy = -2; dy <= 2; ++dy) {
        for (int dx = -2; dx <= 2; ++dx) {
            const QPoint at = point + QPoint(dx, dy);
            if (!shot.rect().contains(at))
                continue;
            const QColor seen = shot.pixelColor(at);
            if (std::abs(seen.red() - colour.red()) <= tolerance && std::abs(seen.green() - colour.green()) <= tolerance &&
                std::abs(seen.blue() - colour.blue()) <= tolerance)
                return true;
        }
    }
    return false;
}

} // namespace tktest
