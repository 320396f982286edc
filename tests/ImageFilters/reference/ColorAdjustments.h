// The colour adjustments (category ColorAdjustment), pixel by pixel.
#pragma once

#include "ImageFilters/reference/CatalogueReference.h"

namespace imfref {

// rgb 2^EV
inline Pixel exposureAdjust(const Pixel& S, double ev)
{
    const RGB s = straight(S);
    const double gain = std::pow(2.0, ev);
    return premultiplied({s[0] * gain, s[1] * gain, s[2] * gain}, S[3]);
}

// c^power per component, the sign kept below 0; 0 stays 0.
inline Pixel gammaAdjust(const Pixel& S, double power)
{
    RGB s = straight(S);
    for (double& c : s)
        c = c == 0 ? 0.0 : std::copysign(std::pow(std::abs(c), power), c);
    return premultiplied(s, S[3]);
}

// Rotation about the grey axis by the angle (radians), red towards green: the rotation matrix
// written out, cos + (1 - cos)/3 on the diagonal.
inline Pixel hueAdjust(const Pixel& S, double angle)
{
    const RGB s = straight(S);
    const double c = std::cos(angle), n = std::sin(angle) / std::sqrt(3.0), d = (1.0 - c) / 3.0;
    return premultiplied({(c + d) * s[0] + (d - n) * s[1] + (d + n) * s[2],
                          (d + n) * s[0] + (c + d) * s[1] + (d - n) * s[2],
                          (d - n) * s[0] + (d + n) * s[1] + (c + d) * s[2]},
                         S[3]);
}

// Linear sRGB of a black body at kelvin, green 1, negative components 0: Planck's law against the
// multi-lobe fit of the CIE 1931 observer, 1 nm steps from 360 to 830 nm.
inline RGB blackBody(double kelvin)
{
    const auto lobe = [](double x, double mean, double below, double above) {
        const double t = (x - mean) / (x < mean ? below : above);
        return std::exp(-0.5 * t * t);
    };
    double X = 0, Y = 0, Z = 0;
    for (int nm = 360; nm <= 830; ++nm) {
        const double um = nm * 1e-3;
        const double radiance = 1.0 / (std::pow(um, 5) * (std::exp(1.4387769e4 / (um * kelvin)) - 1.0));
        X += radiance * (1.056 * lobe(nm, 599.8, 37.9, 31.0) + 0.362 * lobe(nm, 442.0, 16.0, 26.7) -
                         0.065 * lobe(nm, 501.1, 20.4, 26.2));
        Y += radiance * (0.821 * lobe(nm, 568.8, 46.9, 40.5) + 0.286 * lobe(nm, 530.9, 16.3, 31.1));
        Z += radiance * (1.217 * lobe(nm, 437.0, 11.8, 36.0) + 0.681 * lobe(nm, 459.0, 26.0, 13.8));
    }
    const double r = 3.2404542 * X - 1.5371385 * Y - 0.4985314 * Z;
    const double g = -0.9692660 * X + 1.8760108 * Y + 0.0415560 * Z;
    const double b = 0.0556434 * X - 0.2040259 * Y + 1.0572252 * Z;
    return {std::max(r / g, 0.0), 1.0, std::max(b / g, 0.0)};
}

// W(k, t): the black body at k within 1000..40000 K (none at or below 0), its green divided by
// 1 + t / 100 (none where that is not above 0).
inline RGB whitePoint(double kelvin, double tint)
{
    if (!(kelvin > 0))
        return {0, 0, 0};
    RGB w = blackBody(std::clamp(kelvin, 1000.0, 40000.0));
    const double g = 1.0 + tint / 100.0;
    w[1] = g > 0 ? w[1] / g : 0.0;
    return w;
}

// rgb W(target) / W(neutral) per channel; a zero white gives 0.
inline Pixel temperatureAndTint(const Pixel& S, double kelvin, double tint, double targetKelvin, double targetTint)
{
    const RGB from = whitePoint(kelvin, tint), to = whitePoint(targetKelvin, targetTint);
    RGB s = straight(S);
    for (size_t c = 0; c < 3; ++c)
        s[c] *= from[c] > 0 ? to[c] / from[c] : 0.0;
    return premultiplied(s, S[3]);
}

// l + (rgb - l)(1 + amount (1 - (max - min)))
inline Pixel vibrance(const Pixel& S, double amount)
{
    const RGB s = straight(S);
    const double l = luma(s);
    const double k = 1.0 + amount * (1.0 - (std::max({s[0], s[1], s[2]}) - std::min({s[0], s[1], s[2]})));
    return premultiplied({l + (s[0] - l) * k, l + (s[1] - l) * k, l + (s[2] - l) * k}, S[3]);
}

// rgb * colour.rgb
inline Pixel whitePointAdjust(const Pixel& S, const RGB& white)
{
    const RGB s = straight(S);
    return premultiplied({s[0] * white[0], s[1] * white[1], s[2] * white[2]}, S[3]);
}

// The straight colour with alpha, and back with the new alpha clamped to 0..1.
inline Pixel straightWithAlpha(const Pixel& S)
{
    const RGB s = straight(S);
    return {s[0], s[1], s[2], S[3]};
}

inline Pixel premultipliedWithAlpha(const Pixel& c)
{
    return premultiplied({c[0], c[1], c[2]}, std::clamp(c[3], 0.0, 1.0));
}

// (R.s, G.s, B.s, A.s) + bias, s with alpha.
inline Pixel colorMatrix(const Pixel& S, const Pixel& R, const Pixel& G, const Pixel& B, const Pixel& A, const Pixel& bias)
{
    const Pixel s = straightWithAlpha(S);
    const auto dot = [&](const Pixel& row) { return row[0] * s[0] + row[1] * s[1] + row[2] * s[2] + row[3] * s[3]; };
    return premultipliedWithAlpha({dot(R) + bias[0], dot(G) + bias[1], dot(B) + bias[2], dot(A) + bias[3]});
}

// Each component within lowest..highest, highest winning where they cross.
inline Pixel colorClamp(const Pixel& S, const Pixel& lowest, const Pixel& highest)
{
    Pixel c = straightWithAlpha(S);
    for (size_t i = 0; i < 4; ++i)
        c[i] = std::min(std::max(c[i], lowest[i]), highest[i]);
    return premultipliedWithAlpha(c);
}

// a0 + a1 c + a2 c^2 + a3 c^3 per component, alpha too.
inline Pixel colorPolynomial(const Pixel& S, const Pixel& red, const Pixel& green, const Pixel& blue, const Pixel& alpha)
{
    Pixel c = straightWithAlpha(S);
    const Pixel* coefficients[4] = {&red, &green, &blue, &alpha};
    for (size_t i = 0; i < 4; ++i) {
        const Pixel& a = *coefficients[i];
        c[i] = a[0] + a[1] * c[i] + a[2] * c[i] * c[i] + a[3] * c[i] * c[i] * c[i];
    }
    return premultipliedWithAlpha(c);
}

} // namespace imfref
