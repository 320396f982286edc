// The compositing operations and blend modes (category CompositeOperation), pixel by pixel: S
// the source ("inputImage"), B the backdrop ("inputBackgroundImage"), both premultiplied. The
// blend functions f(b, s) follow the W3C's Compositing and Blending Level 1 as it writes them.
#pragma once

#include "ImageFilters/reference/CatalogueReference.h"

#include <functional>

namespace imfref {

// Inputs are premultiplied, so scaling all four components by one coverage keeps the result
// premultiplied with no division by alpha.
inline Pixel sourceIn(const Pixel& S, const Pixel& B)
{
    return {S[0] * B[3], S[1] * B[3], S[2] * B[3], S[3] * B[3]};
}

inline Pixel sourceOut(const Pixel& S, const Pixel& B)
{
    const double k = 1 - B[3];
    return {S[0] * k, S[1] * k, S[2] * k, S[3] * k};
}

// The alpha works out as Sa Ba + Ba (1 - Sa) = Ba, so the backdrop's coverage is kept.
inline Pixel sourceAtop(const Pixel& S, const Pixel& B)
{
    Pixel out;
    for (size_t c = 0; c < 4; ++c)
        out[c] = S[c] * B[3] + B[c] * (1 - S[3]);
    return out;
}

inline Pixel sourceOver(const Pixel& S, const Pixel& B)
{
    Pixel out;
    for (size_t c = 0; c < 4; ++c)
        out[c] = S[c] + B[c] * (1 - S[3]);
    return out;
}

// Alpha goes through op like the colours, with the source as first argument. The plain function
// pointer accepts only lambdas that capture nothing.
inline Pixel componentwise(const Pixel& S, const Pixel& B, double (*op)(double, double))
{
    return {op(S[0], B[0]), op(S[1], B[1]), op(S[2], B[2]), op(S[3], B[3])};
}

// Sums are not clamped: two opaque pixels give alpha 2.
inline Pixel addition(const Pixel& S, const Pixel& B)
{
    return componentwise(S, B, [](double s, double b) { return s + b; });
}

inline Pixel multiplyCompositing(const Pixel& S, const Pixel& B)
{
    return componentwise(S, B, [](double s, double b) { return s * b; });
}

inline Pixel maximumCompositing(const Pixel& S, const Pixel& B)
{
    return componentwise(S, B, [](double s, double b) { return std::max(s, b); });
}

inline Pixel minimumCompositing(const Pixel& S, const Pixel& B)
{
    return componentwise(S, B, [](double s, double b) { return std::min(s, b); });
}

// ---- blend functions of the straight colours, b the backdrop's and s the source's

using BlendFunction = std::function<RGB(const RGB& b, const RGB& s)>;

// f is captured by value because the returned function outlives this call.
inline BlendFunction separable(double (*f)(double b, double s))
{
    return [f](const RGB& b, const RGB& s) { return RGB{f(b[0], s[0]), f(b[1], s[1]), f(b[2], s[2])}; };
}

inline double blendMultiply(double b, double s) { return b * s; }
inline double blendScreen(double b, double s) { return b + s - b * s; }
inline double blendHardLight(double b, double s)
{
    // The halves meet at s = 0.5, where both give b.
    return s <= 0.5 ? blendMultiply(b, 2 * s) : blendScreen(b, 2 * s - 1);
}
// Hard light with the arguments swapped, so the backdrop picks the branch.
inline double blendOverlay(double b, double s) { return blendHardLight(s, b); }
inline double blendDarken(double b, double s) { return std::min(b, s); }
inline double blendLighten(double b, double s) { return std::max(b, s); }
inline double blendDifference(double b, double s) { return std::abs(b - s); }
inline double blendExclusion(double b, double s) { return b + s - 2 * b * s; }
inline double blendColorDodge(double b, double s)
{
    // Tested before s, so b = 0 with s = 1 gives 0; the next test keeps the divisor above 0.
    if (b == 0)
        return 0;
    if (s >= 1)
        return 1;
    return std::min(1.0, b / (1 - s));
}
inline double blendColorBurn(double b, double s)
{
    // Tested before s, so b = 1 with s = 0 gives 1. Otherwise b = 0.8, s = 0.5 gives 1 - 0.2 / 0.5
    // = 0.6.
    if (b == 1)
        return 1;
    if (s <= 0)
        return 0;
    return 1 - std::min(1.0, (1 - b) / s);
}
inline double blendSoftLight(double b, double s)
{
    if (s <= 0.5)
        return b - (1 - 2 * s) * b * (1 - b);
    // Both pieces give 0.5 at b = 0.25, so the curve has no jump there.
    const double d = b <= 0.25 ? ((16 * b - 12) * b + 4) * b : std::sqrt(b);
    return b + (2 * s - 1) * (d - b);
}

// These weights differ from luma()'s. They sum to 1, so adding d to each component raises the
// result by d, which blendSetLum relies on.
inline double blendLum(const RGB& c)
{
    return 0.3 * c[0] + 0.59 * c[1] + 0.11 * c[2];
}

inline RGB blendClipColor(RGB c)
{
    const double l = blendLum(c);
    // Both extremes are measured before either step below changes c. Each step pulls the
    // components towards l, keeping their weighted sum: (1.2, 0.5, 0.5) has l = 0.71 and becomes
    // about (1, 0.586, 0.586).
    const double n = std::min({c[0], c[1], c[2]}), x = std::max({c[0], c[1], c[2]});
    if (n < 0 && l - n > 0)
        for (double& v : c)
            v = l + (v - l) * l / (l - n);
    if (x > 1 && x - l > 0)
        for (double& v : c)
            v = l + (v - l) * (1 - l) / (x - l);
    return c;
}

inline RGB blendSetLum(const RGB& c, double l)
{
    const double d = l - blendLum(c);
    return blendClipColor({c[0] + d, c[1] + d, c[2] + d});
}

inline double blendSat(const RGB& c)
{
    return std::max({c[0], c[1], c[2]}) - std::min({c[0], c[1], c[2]});
}

// As written: Cmid scaled, Cmax = s, Cmin = 0 (all 0 when Cmax = Cmin).
inline RGB blendSetSat(const RGB& c, double s)
{
    // Indices are sorted rather than values, so results return to their own channels: (0.2, 0.8,
    // 0.5) with s = 0.3 gives (0, 0.3, 0.15). Ties may sort either way without changing the
    // result.
    size_t order[3] = {0, 1, 2};
    std::sort(order, order + 3, [&](size_t a, size_t b) { return c[a] < c[b]; });
    const size_t lo = order[0], mid = order[1], hi = order[2];
    RGB out{0, 0, 0};
    if (c[hi] > c[lo]) {
        out[mid] = (c[mid] - c[lo]) * s / (c[hi] - c[lo]);
        out[hi] = s;
    }
    return out;
}

// Saturation is set first because setting it shifts the luminosity, which the outer call then
// fixes.
inline RGB blendHue(const RGB& b, const RGB& s) { return blendSetLum(blendSetSat(s, blendSat(b)), blendLum(b)); }
inline RGB blendSaturation(const RGB& b, const RGB& s) { return blendSetLum(blendSetSat(b, blendSat(s)), blendLum(b)); }
inline RGB blendColor(const RGB& b, const RGB& s) { return blendSetLum(s, blendLum(b)); }
inline RGB blendLuminosity(const RGB& b, const RGB& s) { return blendSetLum(b, blendLum(s)); }

// rgb = (1 - Ba) S.rgb + (1 - Sa) B.rgb + Sa Ba f(b, s), alpha = Sa + Ba - Sa Ba
inline Pixel blendMode(const Pixel& S, const Pixel& B, const BlendFunction& f)
{
    // The order flips here: f takes the backdrop first. A layer of alpha 0 enters as black, but
    // its Sa Ba weight is 0, leaving the other layer unchanged.
    const RGB mixed = f(straight(B), straight(S));
    Pixel out;
    for (size_t c = 0; c < 3; ++c)
        out[c] = finite((1 - B[3]) * S[c] + (1 - S[3]) * B[c] + S[3] * B[3] * mixed[c]);
    out[3] = S[3] + B[3] - S[3] * B[3];
    return out;
}

} // namespace imfref
