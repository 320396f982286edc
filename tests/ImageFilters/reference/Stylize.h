// The stylize filters (category Stylize), pixel by pixel over pictures.
#pragma once

#include "ImageFilters/reference/ColorEffects.h"
#include "ImageFilters/reference/Sharpen.h"

namespace imfref {

// a + b - ab per premultiplied component, a = S, b = intensity G(S, radius); over G's extent.
inline Picture bloom(const Picture& S, double radius, double intensity)
{
    const Picture G = clampedGaussian(S, radius);
    return G.map([&](int64_t x, int64_t y) {
        const Pixel a = S.at(x, y), b = scaled(G.at(x, y), intensity);
        Pixel out;
        for (size_t c = 0; c < 4; ++c)
            out[c] = a[c] + b[c] - a[c] * b[c];
        return out;
    });
}

// rgb mix(S, S g, intensity), g the straight colour of G(S, radius); alpha S's.
inline Picture gloom(const Picture& S, double radius, double intensity)
{
    const Picture G = clampedGaussian(S, radius);
    return S.map([&](int64_t x, int64_t y) {
        const Pixel s = S.at(x, y);
        const RGB g = straight(G.at(x, y));
        Pixel out = s;
        for (size_t c = 0; c < 3; ++c)
            out[c] = s[c] + (s[c] * g[c] - s[c]) * intensity;
        return out;
    });
}

// S at the centre of the pixel's square of side scale, the squares with a corner at c.
inline Pixel pixellate(const Picture& S, int64_t x, int64_t y, double cx, double cy, double scale)
{
    const double qx = cx + (std::floor((double(x) + 0.5 - cx) / scale) + 0.5) * scale;
    const double qy = cy + (std::floor((double(y) + 0.5 - cy) / scale) + 0.5) * scale;
    return S.sample(qx, qy);
}

// The seed of the square (i, j): inside it, placed by a hash of its coordinates.
inline std::array<double, 2> crystalSeed(int64_t i, int64_t j)
{
    const int64_t a = ((i + 32768) * 73 + (j + 32768) * 151) % 10007;
    const int64_t b = (a * a + 7) % 10009;
    const int64_t d = (b * b + 11) % 10037;
    return {double(i) + double(b) / 10009.0, double(j) + double(d) / 10037.0};
}

// S at the nearest seed of the 3 x 3 squares of side radius about the pixel's (a corner at c).
inline Pixel crystallize(const Picture& S, int64_t x, int64_t y, double radius, double cx, double cy)
{
    const double px = (double(x) + 0.5 - cx) / radius, py = (double(y) + 0.5 - cy) / radius;
    const int64_t i = int64_t(std::floor(px)), j = int64_t(std::floor(py));
    std::array<double, 2> nearest = crystalSeed(i, j);
    double best = std::hypot(nearest[0] - px, nearest[1] - py);
    for (int k = 0; k < 9; ++k) {
        const std::array<double, 2> seed = crystalSeed(i + k % 3 - 1, j + k / 3 - 1);
        const double distance = std::hypot(seed[0] - px, seed[1] - py);
        if (distance < best)
            best = distance, nearest = seed;
    }
    return S.sample(cx + nearest[0] * radius, cy + nearest[1] * radius);
}

// The length of the 3 x 3 Sobel gradient of a value of the pixels about (x, y).
inline double sobel(const std::function<double(int64_t, int64_t)>& v, int64_t x, int64_t y)
{
    const double gx = (v(x + 1, y - 1) + 2 * v(x + 1, y) + v(x + 1, y + 1)) - (v(x - 1, y - 1) + 2 * v(x - 1, y) + v(x - 1, y + 1));
    const double gy = (v(x - 1, y + 1) + 2 * v(x, y + 1) + v(x + 1, y + 1)) - (v(x - 1, y - 1) + 2 * v(x, y - 1) + v(x + 1, y - 1));
    return std::hypot(gx, gy);
}

// r, g, b each intensity times the Sobel of that component of S; alpha 1.
inline Pixel edges(const Picture& S, int64_t x, int64_t y, double intensity)
{
    Pixel out{0, 0, 0, 1};
    for (size_t c = 0; c < 3; ++c)
        out[c] = intensity * sobel([&](int64_t i, int64_t j) { return S.at(i, j)[c]; }, x, y);
    return out;
}

// e = G(l, radius) - l: black where e passes 0.02 (smoothstep to 0.05), white elsewhere, opaque.
inline Pixel edgeWork(const Picture& S, const Picture& blurredLuma, int64_t x, int64_t y)
{
    const double e = blurredLuma.at(x, y)[0] - lumaOf(S.at(x, y));
    const double t = std::clamp((e - 0.02) / 0.03, 0.0, 1.0);
    const double v = 1 - t * t * (3 - 2 * t);
    return {v, v, v, 1};
}

// m = l, or G(l, radius) when radius > 0; l' = l + shadow (1 - m)^2 (1 - l) - (1 - highlight) m^2 l;
// rgb l' / l.
inline Pixel highlightShadowAdjust(const Picture& S, const Picture& m, int64_t x, int64_t y, double shadow,
                                   double highlight)
{
    const RGB s = straight(S.at(x, y));
    const double l = luma(s), n = m.at(x, y)[0];
    const double lp = l + shadow * (1 - n) * (1 - n) * (1 - l) - (1 - highlight) * n * n * l;
    const double k = l > 0 ? lp / l : 1;
    return premultiplied({s[0] * k, s[1] * k, s[2] * k}, S.at(x, y)[3]);
}

// Posterized to 4 levels, black where the Sobel of l exceeds 0.25.
inline Pixel comicEffect(const Picture& S, int64_t x, int64_t y)
{
    if (sobel([&](int64_t i, int64_t j) { return lumaOf(S.at(i, j)); }, x, y) > 0.25)
        return {0, 0, 0, S.at(x, y)[3]};
    return colorPosterize(S.at(x, y), 4);
}

// The noise reduction of S; e = edge intensity times the Sobel of its l; black of alpha
// clamp((e - threshold) contrast, 0, 1).
inline Picture lineOverlay(const Picture& S, double level, double sharpness, double edge, double threshold,
                           double contrast)
{
    const Picture reduced = noiseReduction(S, level, sharpness);
    return S.map([&](int64_t x, int64_t y) {
        const double e = edge * sobel([&](int64_t i, int64_t j) { return lumaOf(reduced.at(i, j)); }, x, y);
        return Pixel{0, 0, 0, std::clamp((e - threshold) * contrast, 0.0, 1.0)};
    });
}

} // namespace imfref
