// The distortions (category DistortionEffect): the place each output pixel p reads, about the
// centre c (d = p - c, r = |d|) with the radius R; none where the output is transparent.
#pragma once

#include "ImageFilters/reference/SampledImage.h"

namespace imfref {

struct Polar {
    Place d;
    double r;
};

inline Polar polar(const Place& p, const Place& c)
{
    const Place d{p[0] - c[0], p[1] - c[1]};
    return {d, std::hypot(d[0], d[1])};
}

inline Place along(const Place& c, const Place& d, double factor)
{
    return {c[0] + d[0] * factor, c[1] + d[1] * factor};
}

// Twirl (power 1) and vortex (power 2): q = c + rot(d, angle (1 - r/R)^power) within R.
inline std::optional<Place> twirlPlace(const Place& p, const Place& c, double R, double angle, double power)
{
    const auto [d, r] = polar(p, c);
    if (r >= R)
        return p;
    const Place t = turned(d, angle * std::pow(1 - r / R, power));
    return Place{c[0] + t[0], c[1] + t[1]};
}

// q on the ray of d at R (r/R)^(1/(1 + scale)) within R.
inline std::optional<Place> pinchPlace(const Place& p, const Place& c, double R, double scale)
{
    const auto [d, r] = polar(p, c);
    if (r >= R || r == 0)
        return p;
    return along(c, d, R * std::pow(r / R, 1 / (1 + scale)) / r);
}

// q = c + d (1 - scale (1 - (r/R)^2)^2) within R.
inline std::optional<Place> bumpPlace(const Place& p, const Place& c, double R, double scale)
{
    const auto [d, r] = polar(p, c);
    if (r >= R)
        return p;
    const double k = 1 - (r / R) * (r / R);
    return along(c, d, 1 - scale * k * k);
}

// Transparent within R; beyond, q = c + d sqrt(r^2 - R^2)/r.
inline std::optional<Place> holePlace(const Place& p, const Place& c, double R)
{
    const auto [d, r] = polar(p, c);
    if (r < R)
        return std::nullopt;
    return along(c, d, std::sqrt(r * r - R * R) / r);
}

// Beyond R, q = c + d R/r.
inline std::optional<Place> circleSplashPlace(const Place& p, const Place& c, double R)
{
    const auto [d, r] = polar(p, c);
    if (r <= R)
        return p;
    return along(c, d, R / r);
}

// Within |r - R| < W/2, u = 2 (r - R)/W: q on the ray of d at r - (refraction - 1) u sqrt(1 - u^2) W/2.
inline std::optional<Place> torusLensPlace(const Place& p, const Place& c, double R, double W, double refraction)
{
    const auto [d, r] = polar(p, c);
    if (!(std::abs(r - R) < W / 2) || r == 0)
        return p;
    const double u = 2 * (r - R) / W;
    return along(c, d, (r - (refraction - 1) * u * std::sqrt(1 - u * u) * W / 2) / r);
}

} // namespace imfref
