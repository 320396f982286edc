/*
 * Converts between sRGB components and hue, saturation and brightness, treating the hue as a
 * fraction of a turn that is split into six sectors.
 */
#include "TKColor.h"

#include <cmath>

TKColor TKColor::fromHSB(double hue, double saturation, double brightness, double alpha)
{
    if (saturation <= 0.0)
        return {brightness, brightness, brightness, alpha};
    // Subtracting the floor wraps the hue into one turn: -0.25 becomes 0.75, and 1 becomes 0.
    double h = std::isfinite(hue) ? hue - std::floor(hue) : 0.0;
    h *= 6.0;
    // A tiny negative hue can round to exactly 1 when wrapped, which gives 6 here; the remainder
    // brings it back to sector 0, red.
    const int sector = static_cast<int>(h) % 6;
    const double f = h - std::floor(h);
    const double p = brightness * (1.0 - saturation);
    const double q = brightness * (1.0 - saturation * f);
    const double t = brightness * (1.0 - saturation * (1.0 - f));
    switch (sector) {
    case 0: return {brightness, t, p, alpha};
    case 1: return {q, brightness, p, alpha};
    case 2: return {p, brightness, t, alpha};
    case 3: return {p, q, brightness, alpha};
    case 4: return {t, p, brightness, alpha};
    default: return {brightness, p, q, alpha};
    }
}

double TKColor::saturation() const
{
    const double maxC = brightness();
    if (maxC <= 0.0)
        return 0.0;
    const double minC = std::min(red, std::min(green, blue));
    return (maxC - minC) / maxC;
}

double TKColor::hue() const
{
    const double maxC = brightness();
    const double minC = std::min(red, std::min(green, blue));
    const double delta = maxC - minC;
    if (delta <= 0.0)
        return 0.0;
    double h;
    // Reds that lean to blue come out negative and are wrapped below: (1, 0, 0.5) gives -0.5, then
    // about 0.917.
    if (maxC == red)
        h = (green - blue) / delta;
    else if (maxC == green)
        h = 2.0 + (blue - red) / delta;
    else
        h = 4.0 + (red - green) / delta;
    h /= 6.0;
    if (h < 0.0) {
        h += 1.0;
        // A hue just below 0 may round up to a full turn.
        if (h >= 1.0)
            h = 0.0;
    }
    return h;
}
