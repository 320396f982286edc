// The sharpening filters (category Sharpen), and the clamped Gaussian and luma picture that the
// stylize filters share.
#pragma once

#include "ImageFilters/reference/Blurs.h"

namespace imfref {

// G(S, sigma) at the pixel (x, y): the picture's edges clamped.
inline Pixel clampedGaussianAt(const Picture& S, const std::vector<double>& weights, int64_t x, int64_t y)
{
    const int reach = int(weights.size() / 2);
    Pixel sum{0, 0, 0, 0};
    for (int dy = -reach; dy <= reach; ++dy)
        for (int dx = -reach; dx <= reach; ++dx)
            sum = added(sum, scaled(S.clampedAt(x + dx, y + dy), weights[size_t(dx + reach)] * weights[size_t(dy + reach)]));
    return sum;
}

// G(S, sigma): over the picture grown by the weights' reach. Sigma 0 gives the picture.
inline Picture clampedGaussian(const Picture& S, double sigma)
{
    if (!(sigma > 0))
        return S;
    const std::vector<double> w = gaussianWeights(sigma);
    const int reach = int(w.size() / 2);
    return Picture::make(S.width + 2 * reach, S.height + 2 * reach,
                         [&](int x, int y) { return clampedGaussianAt(S, w, x, y); }, S.x0 - reach, S.y0 - reach);
}

// The opaque grey of each pixel's l.
inline Picture lumaPicture(const Picture& S)
{
    return S.map([&](int64_t x, int64_t y) {
        const double l = lumaOf(S.at(x, y));
        return Pixel{l, l, l, 1};
    });
}

// rgb of S + intensity (S - G(S, radius)), clamped to 0 .. alpha; alpha S's.
inline Picture unsharpMask(const Picture& S, double radius, double intensity)
{
    const Picture G = clampedGaussian(S, radius);
    return S.map([&](int64_t x, int64_t y) {
        const Pixel s = S.at(x, y), g = G.at(x, y);
        Pixel out = s;
        for (size_t c = 0; c < 3; ++c)
            out[c] = std::clamp(s[c] + intensity * (s[c] - g[c]), 0.0, s[3]);
        return out;
    });
}

// rgb + sharpness (l - G(l, radius)), premultiplied with S's alpha.
inline Picture sharpenLuminance(const Picture& S, double sharpness, double radius)
{
    const Picture G = clampedGaussian(lumaPicture(S), radius);
    return S.map([&](int64_t x, int64_t y) {
        const RGB s = straight(S.at(x, y));
        const double d = sharpness * (luma(s) - G.at(x, y)[0]);
        return premultiplied({s[0] + d, s[1] + d, s[2] + d}, S.at(x, y)[3]);
    });
}

} // namespace imfref
