// The catalogue's maths in plain C++ (double precision), for comparison with the filters'
// renders. Pixels are premultiplied RGBA in 0...1; S is the input as stored, s its straight
// colour (0 where alpha is 0), l the Rec. 709 luma of s. Each category has a header of its own
// here; helpers that several share live in this one.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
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

} // namespace imfref
