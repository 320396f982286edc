// An image of stored pixels read at any place: bilinear between pixel centres, transparent
// beyond it, as the catalogue's kernels read their inputs.
#pragma once

#include "ImageFilters/reference/CatalogueReference.h"

#include <cmath>
#include <functional>
#include <optional>
#include <vector>

namespace imfref {

using Place = std::array<double, 2>;

// The pixels of texel(i, j) (integers as doubles; transparent beyond the image) read at q
// relative to the extent's origin: bilinear between pixel centres; transparent where q is none
// or not finite.
template <typename Texel>
Pixel bilinearAt(const Texel& texel, const std::optional<Place>& q, double x0 = 0, double y0 = 0)
{
    if (!q || !std::isfinite((*q)[0]) || !std::isfinite((*q)[1]))
        return {0, 0, 0, 0};
    const double tx = (*q)[0] - x0 - 0.5, ty = (*q)[1] - y0 - 0.5;
    const double i = std::floor(tx), j = std::floor(ty);
    return mix(mix(texel(i, j), texel(i + 1, j), tx - i), mix(texel(i, j + 1), texel(i + 1, j + 1), tx - i), ty - j);
}

struct SampledImage {
    int width = 0, height = 0;
    double x0 = 0, y0 = 0;     // the extent's origin
    std::vector<Pixel> pixels; // rows from y0 up

    static SampledImage make(int width, int height, const std::function<Pixel(int x, int y)>& pixel)
    {
        SampledImage image{width, height, 0, 0, {}};
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                image.pixels.push_back(pixel(x, y));
        return image;
    }

    Pixel texel(double i, double j) const
    {
        if (!(i >= 0 && j >= 0 && i < width && j < height))
            return {0, 0, 0, 0};
        return pixels[size_t(j) * size_t(width) + size_t(i)];
    }

    // S at q; transparent where q is none or not finite.
    Pixel at(const std::optional<Place>& q) const
    {
        return bilinearAt([this](double i, double j) { return texel(i, j); }, q, x0, y0);
    }
};

// d turned by t, from x towards y.
inline Place turned(const Place& d, double t)
{
    return {d[0] * std::cos(t) - d[1] * std::sin(t), d[0] * std::sin(t) + d[1] * std::cos(t)};
}

} // namespace imfref
