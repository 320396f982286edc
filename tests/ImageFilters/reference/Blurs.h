// The blurs (category Blur), and the pictures the neighbourhood filters read, pixel by pixel.
#pragma once

#include "ImageFilters/reference/CatalogueReference.h"

#include <cstdint>
#include <functional>

namespace imfref {

// The mean over the square of side 2 floor(r) + 1 about the pixel.
inline Pixel boxBlur(const Picture& S, int64_t x, int64_t y, double r)
{
    const int64_t n = int64_t(std::floor(r));
    Pixel sum{0, 0, 0, 0};
    for (int64_t dy = -n; dy <= n; ++dy)
        for (int64_t dx = -n; dx <= n; ++dx)
            sum = added(sum, S.at(x + dx, y + dy));
    return scaled(sum, 1.0 / double((2 * n + 1) * (2 * n + 1)));
}

// The mean over the pixels whose centres lie within r of the pixel's.
inline Pixel discBlur(const Picture& S, int64_t x, int64_t y, double r)
{
    const int64_t n = int64_t(std::floor(r));
    Pixel sum{0, 0, 0, 0};
    double count = 0;
    for (int64_t dy = -n; dy <= n; ++dy)
        for (int64_t dx = -n; dx <= n; ++dx)
            if (double(dx * dx + dy * dy) <= r * r) {
                sum = added(sum, S.at(x + dx, y + dy));
                count += 1;
            }
    return scaled(sum, 1.0 / count);
}

// The mean of 2 floor(r) + 1 samples one pixel apart along the angle, centred on the pixel.
inline Pixel motionBlur(const Picture& S, int64_t x, int64_t y, double r, double angle)
{
    const int64_t n = int64_t(std::floor(r));
    Pixel sum{0, 0, 0, 0};
    for (int64_t k = -n; k <= n; ++k)
        sum = added(sum, S.sample(double(x) + 0.5 + double(k) * std::cos(angle), double(y) + 0.5 + double(k) * std::sin(angle)));
    return scaled(sum, 1.0 / double(2 * n + 1));
}

// The mean of the samples one pixel apart on the segment from p to p - (p - c) amount / 100.
inline Pixel zoomBlur(const Picture& S, int64_t x, int64_t y, double cx, double cy, double amount)
{
    const double px = double(x) + 0.5, py = double(y) + 0.5;
    const double tx = (cx - px) * amount / 100.0, ty = (cy - py) * amount / 100.0;
    const double length = std::hypot(tx, ty);
    const double n = std::floor(length);
    if (!(n >= 1))
        return S.sample(px, py);
    Pixel sum{0, 0, 0, 0};
    for (int64_t k = 0; k <= int64_t(n); ++k)
        sum = added(sum, S.sample(px + double(k) * tx / length, py + double(k) * ty / length));
    return scaled(sum, 1.0 / (n + 1));
}

// Each component the median of the 3 x 3 neighbourhood.
inline Pixel medianFilter(const Picture& S, int64_t x, int64_t y)
{
    Pixel out;
    for (size_t c = 0; c < 4; ++c) {
        std::array<double, 9> v;
        for (int i = 0; i < 9; ++i)
            v[size_t(i)] = S.at(x + i % 3 - 1, y + i / 3 - 1)[c];
        std::nth_element(v.begin(), v.begin() + 4, v.end());
        out[c] = v[4];
    }
    return out;
}

inline double lumaOf(const Pixel& S)
{
    return luma(straight(S));
}

// m: the mean of the 3 x 3 neighbours whose l lies within level of the pixel's (itself included);
// the result m + sharpness (m - the 3 x 3 mean of m).
inline Picture noiseReduction(const Picture& S, double level, double sharpness)
{
    const Picture m = S.map([&](int64_t x, int64_t y) {
        const double l = lumaOf(S.at(x, y));
        Pixel sum{0, 0, 0, 0};
        double count = 0;
        for (int i = 0; i < 9; ++i) {
            const Pixel n = S.at(x + i % 3 - 1, y + i / 3 - 1);
            if (i == 4 || std::abs(lumaOf(n) - l) <= level) {
                sum = added(sum, n);
                count += 1;
            }
        }
        return scaled(sum, 1.0 / count);
    });
    return m.map([&](int64_t x, int64_t y) {
        Pixel mean{0, 0, 0, 0};
        for (int i = 0; i < 9; ++i)
            mean = added(mean, m.at(x + i % 3 - 1, y + i / 3 - 1));
        const Pixel c = m.at(x, y);
        return added(c, scaled(added(c, scaled(mean, -1.0 / 9.0)), sharpness));
    });
}

} // namespace imfref
