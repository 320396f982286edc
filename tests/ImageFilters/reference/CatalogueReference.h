// The catalogue's maths in plain C++ (double precision), for comparison with the filters'
// renders. Pixels are premultiplied RGBA in 0...1; S is the input as stored, s its straight
// colour (0 where alpha is 0), l the Rec. 709 luma of s. Each category has a header of its own
// here; helpers that several share live in this one.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

namespace imfref {

using Pixel = std::array<double, 4>;
using RGB = std::array<double, 3>;

// Components of 8-bit stored pixels.
inline Pixel fromBytes(int r, int g, int b, int a)
{
    return {r / 255.0, g / 255.0, b / 255.0, a / 255.0};
}

inline RGB straight(const Pixel& S)
{
    if (!(S[3] > 0))
        return {0, 0, 0};
    return {S[0] / S[3], S[1] / S[3], S[2] / S[3]};
}

inline double luma(const RGB& s)
{
    return 0.2126 * s[0] + 0.7152 * s[1] + 0.0722 * s[2];
}

inline double finite(double v)
{
    return std::isfinite(v) ? v : 0.0;
}

// A straight colour premultiplied with alpha; non-finite components as 0.
inline Pixel premultiplied(const RGB& s, double alpha)
{
    return {finite(s[0] * alpha), finite(s[1] * alpha), finite(s[2] * alpha), finite(alpha)};
}

inline RGB mix(const RGB& a, const RGB& b, double t)
{
    return {a[0] + (b[0] - a[0]) * t, a[1] + (b[1] - a[1]) * t, a[2] + (b[2] - a[2]) * t};
}

inline Pixel mix(const Pixel& a, const Pixel& b, double t)
{
    return {a[0] + (b[0] - a[0]) * t, a[1] + (b[1] - a[1]) * t, a[2] + (b[2] - a[2]) * t, a[3] + (b[3] - a[3]) * t};
}

// A row of pixels read at x (pixel centres at 0, 1, ...), bilinear, transparent beyond it.
inline Pixel sampleRow(const std::vector<Pixel>& row, double x)
{
    const auto at = [&](double i) {
        return i >= 0 && i < double(row.size()) ? row[size_t(i)] : Pixel{0, 0, 0, 0};
    };
    const double i = std::floor(x);
    return mix(at(i), at(i + 1), x - i);
}

// A picture of premultiplied pixels, pixel (x, y) covering [x, x + 1) x [y, y + 1) from its
// origin; transparent beyond it.
struct Picture {
    int x0 = 0, y0 = 0, width = 0, height = 0;
    std::vector<Pixel> pixels;

    static Picture make(int width, int height, const std::function<Pixel(int, int)>& pixel, int x0 = 0, int y0 = 0)
    {
        Picture p{x0, y0, width, height, {}};
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                p.pixels.push_back(pixel(x0 + x, y0 + y));
        return p;
    }
    // The pixel whose square holds (x, y) in image space, by its corner (x, y) integers.
    Pixel at(int64_t x, int64_t y) const
    {
        if (x < x0 || y < y0 || x >= x0 + width || y >= y0 + height)
            return {0, 0, 0, 0};
        return pixels[size_t((y - y0) * width + (x - x0))];
    }
    // The pixel at (x, y) clamped into the picture (clamped edges).
    Pixel clampedAt(int64_t x, int64_t y) const
    {
        return at(std::clamp<int64_t>(x, x0, x0 + width - 1), std::clamp<int64_t>(y, y0, y0 + height - 1));
    }
    // Bilinear between pixel centres at the image-space point (x, y).
    Pixel sample(double x, double y) const
    {
        const double tx = x - 0.5, ty = y - 0.5;
        const double bx = std::floor(tx), by = std::floor(ty);
        const int64_t ix = int64_t(bx), iy = int64_t(by);
        return mix(mix(at(ix, iy), at(ix + 1, iy), tx - bx), mix(at(ix, iy + 1), at(ix + 1, iy + 1), tx - bx),
                   ty - by);
    }
    // A picture of the same place from a function of each pixel's position.
    Picture map(const std::function<Pixel(int64_t, int64_t)>& pixel) const
    {
        return make(width, height, [&](int x, int y) { return pixel(x, y); }, x0, y0);
    }
};

inline Pixel scaled(const Pixel& p, double k)
{
    return {p[0] * k, p[1] * k, p[2] * k, p[3] * k};
}

inline Pixel added(const Pixel& a, const Pixel& b)
{
    return {a[0] + b[0], a[1] + b[1], a[2] + b[2], a[3] + b[3]};
}

// The normalised Gaussian of sigma sampled at whole pixels out to ceil(3 sigma); {1} for 0.
inline std::vector<double> gaussianWeights(double sigma)
{
    if (!(sigma > 0))
        return {1.0};
    const int reach = int(std::ceil(3 * sigma));
    std::vector<double> w(size_t(2 * reach + 1));
    double sum = 0;
    for (int k = -reach; k <= reach; ++k)
        sum += w[size_t(k + reach)] = std::exp(-double(k * k) / (2 * sigma * sigma));
    for (double& v : w)
        v /= sum;
    return w;
}

} // namespace imfref
