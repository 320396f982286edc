// The colour effects (category ColorEffect), pixel by pixel.
#pragma once

#include "ImageFilters/reference/CatalogueReference.h"

namespace imfref {

// mix(rgb, l * colour.rgb, intensity)
inline Pixel colorMonochrome(const Pixel& S, const RGB& colour, double intensity)
{
    const RGB s = straight(S);
    const double l = luma(s);
    return premultiplied(mix(s, RGB{l * colour[0], l * colour[1], l * colour[2]}, intensity), S[3]);
}

// round(c (L - 1)) / (L - 1), L = max(2, levels); halves round up.
inline Pixel colorPosterize(const Pixel& S, double levels)
{
    const double steps = std::max(2.0, levels) - 1.0;
    RGB s = straight(S);
    for (double& c : s)
        c = std::floor(c * steps + 0.5) / steps;
    return premultiplied(s, S[3]);
}

// mix(colour0.rgb, colour1.rgb, l)
inline Pixel falseColor(const Pixel& S, const RGB& colour0, const RGB& colour1)
{
    return premultiplied(mix(colour0, colour1, luma(straight(S))), S[3]);
}

// mix(rgb, M rgb, intensity)
inline Pixel sepiaTone(const Pixel& S, double intensity)
{
    const RGB s = straight(S);
    const RGB sepia{0.393 * s[0] + 0.769 * s[1] + 0.189 * s[2], 0.349 * s[0] + 0.686 * s[1] + 0.168 * s[2],
                    0.272 * s[0] + 0.534 * s[1] + 0.131 * s[2]};
    return premultiplied(mix(s, sepia, intensity), S[3]);
}

// White of alpha l S.a.
inline Pixel maskToAlpha(const Pixel& S)
{
    const double a = finite(luma(straight(S)) * S[3]);
    return {a, a, a, a};
}

inline Pixel maximumComponent(const Pixel& S)
{
    const RGB s = straight(S);
    const double c = std::max({s[0], s[1], s[2]});
    return premultiplied({c, c, c}, S[3]);
}

inline Pixel minimumComponent(const Pixel& S)
{
    const RGB s = straight(S);
    const double c = std::min({s[0], s[1], s[2]});
    return premultiplied({c, c, c}, S[3]);
}

// The gradient's first row (premultiplied) at x = l (w - 1), straight, its alpha times S's.
inline Pixel colorMap(const Pixel& S, const std::vector<Pixel>& gradientRow)
{
    const double w = double(gradientRow.size());
    const Pixel g = sampleRow(gradientRow, luma(straight(S)) * (w - 1));
    const RGB gs = straight(g);
    return premultiplied(gs, g[3] * S[3]);
}

} // namespace imfref
