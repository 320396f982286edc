// The generators (category Generator) and gradients (category Gradient), pixel by pixel: each
// takes the pixel's centre p in image space; c is the centre, d = p - c. Colours are straight
// and mixed premultiplied.
#pragma once

#include "ImageFilters/reference/CatalogueReference.h"

#include <cstdint>

namespace imfref {

struct Point {
    double x = 0, y = 0;
};

inline Pixel premultipliedColour(const Pixel& straightColour)
{
    const double a = straightColour[3];
    return {straightColour[0] * a, straightColour[1] * a, straightColour[2] * a, a};
}

inline double smoothstep(double edge0, double edge1, double x)
{
    const double t = std::clamp((x - edge0) / (edge1 - edge0), 0.0, 1.0);
    return t * t * (3 - 2 * t);
}

inline Pixel constantColor(const Pixel& colour)
{
    return premultipliedColour(colour);
}

// The share of colour0 along one axis: 1 deep in an even cell, 0 deep in an odd one, a half on
// the line between; across a line the two mix over a band (1 - sharpness) w / 2 wide.
inline double cellShare(double offset, double w, double sharpness)
{
    const double t = offset / w;
    const double cell = std::floor(t);
    const bool even = std::fmod(std::abs(cell), 2.0) == 0;
    const double toLine = std::min(t - cell, cell + 1 - t) * w;
    const double band = (1 - sharpness) * w / 2;
    const double own = band > 0 ? smoothstep(-band / 2, band / 2, toLine) : 1.0;
    return even ? own : 1 - own;
}

// colour0 where floor(dx/w) + floor(dy/w) is even; width 0 gives colour0.
inline Pixel checkerboard(Point p, Point c, const Pixel& colour0, const Pixel& colour1, double w, double sharpness)
{
    if (w == 0)
        return premultipliedColour(colour0);
    const double a = cellShare(p.x - c.x, std::abs(w), sharpness);
    const double b = cellShare(p.y - c.y, std::abs(w), sharpness);
    // Equal parities (both even or both odd) give colour0.
    const double share0 = a * b + (1 - a) * (1 - b);
    return mix(premultipliedColour(colour1), premultipliedColour(colour0), share0);
}

// colour0 where floor(dx/w) is even.
inline Pixel stripes(Point p, Point c, const Pixel& colour0, const Pixel& colour1, double w, double sharpness)
{
    if (w == 0)
        return premultipliedColour(colour0);
    return mix(premultipliedColour(colour1), premultipliedColour(colour0), cellShare(p.x - c.x, std::abs(w), sharpness));
}

inline uint32_t randomHash(uint32_t x)
{
    x ^= x >> 16;
    x *= 0x7feb352du;
    x ^= x >> 15;
    x *= 0x846ca68bu;
    x ^= x >> 16;
    return x;
}

// Four values in [0, 1) from a hash of the pixel's integer coordinates, stored as they come.
inline Pixel randomPixel(int64_t x, int64_t y)
{
    const uint32_t h = randomHash(uint32_t(x) ^ randomHash(uint32_t(y) ^ 0x9e3779b9u));
    const uint32_t salts[4] = {0, 0x9e3779b9u, 0x3c6ef372u, 0xdaa66d2bu};
    Pixel v;
    for (size_t k = 0; k < 4; ++k)
        v[k] = double(randomHash(h + salts[k]) >> 8) / 16777216.0;
    return v;
}

// colour min(1, I), I = exp(-4 (|d|/radius)^2) + 2^opacity sum over the two lines through c
// (at the angle and a right angle to it) of exp(-(v/width)^2) exp(-|u|/(scale radius)).
inline Pixel starShine(Point p, Point c, const Pixel& colour, double radius, double crossScale, double crossAngle,
                       double crossOpacity, double crossWidth)
{
    const double dx = p.x - c.x, dy = p.y - c.y;
    const double r = std::hypot(dx, dy) / radius;
    double lines = 0;
    for (const double angle : {crossAngle, crossAngle + M_PI / 2}) {
        const double u = dx * std::cos(angle) + dy * std::sin(angle);
        const double v = -dx * std::sin(angle) + dy * std::cos(angle);
        lines += std::exp(-(v / crossWidth) * (v / crossWidth)) * std::exp(-std::abs(u) / (crossScale * radius));
    }
    const double I = std::exp(-4 * r * r) + std::exp2(crossOpacity) * lines;
    return scaled(premultipliedColour(colour), std::min(1.0, I));
}

// The ray noise: 64 cells around the circle, each a value from a hash of its index, eased
// between neighbours; the phase turns once as time goes from 0 to 1.
inline double sunbeamNoise(double angle, double time)
{
    double turns = angle / (2 * M_PI) + time;
    turns -= std::floor(turns);
    const double x = turns * 64;
    const double cell = std::min(std::floor(x), 63.0);
    const double f = x - cell;
    const auto value = [](uint32_t i) { return double(randomHash(i) >> 8) / 16777216.0; };
    const uint32_t i0 = uint32_t(cell);
    return value(i0) + (value((i0 + 1) & 63u) - value(i0)) * f * f * (3 - 2 * f);
}

// I = 1 within the sun radius, beyond it (sunRadius/|d|)^(1/maxStriationRadius)
// (1 - strength + strength n^contrast).
inline double sunbeamIntensity(double dx, double dy, double sunRadius, double maxStriationRadius, double strength,
                               double contrast, double time)
{
    const double r = std::hypot(dx, dy);
    if (r <= sunRadius)
        return 1;
    const double n = sunbeamNoise(std::atan2(dy, dx), time);
    return std::pow(sunRadius / r, 1 / maxStriationRadius) * (1 - strength + strength * std::pow(n, contrast));
}

inline Pixel sunbeams(Point p, Point c, const Pixel& colour, double sunRadius, double maxStriationRadius,
                      double strength, double contrast, double time)
{
    const double I = sunbeamIntensity(p.x - c.x, p.y - c.y, sunRadius, maxStriationRadius, strength, contrast, time);
    return scaled(premultipliedColour(colour), std::min(1.0, I));
}

// ---- gradients

// t = clamp((p - p0).(p1 - p0)/|p1 - p0|^2, 0, 1); equal points give colour0.
inline double linearT(Point p, Point p0, Point p1)
{
    const double ex = p1.x - p0.x, ey = p1.y - p0.y;
    const double length2 = ex * ex + ey * ey;
    if (length2 == 0)
        return 0;
    return std::clamp(((p.x - p0.x) * ex + (p.y - p0.y) * ey) / length2, 0.0, 1.0);
}

inline Pixel linearGradient(Point p, Point p0, Point p1, const Pixel& colour0, const Pixel& colour1)
{
    return mix(premultipliedColour(colour0), premultipliedColour(colour1), linearT(p, p0, p1));
}

inline Pixel smoothLinearGradient(Point p, Point p0, Point p1, const Pixel& colour0, const Pixel& colour1)
{
    const double t = linearT(p, p0, p1);
    return mix(premultipliedColour(colour0), premultipliedColour(colour1), t * t * (3 - 2 * t));
}

// t = clamp((|d| - r0)/(r1 - r0), 0, 1); equal radii: colour1 from r0 on.
inline Pixel radialGradient(Point p, Point c, double r0, double r1, const Pixel& colour0, const Pixel& colour1)
{
    const double r = std::hypot(p.x - c.x, p.y - c.y);
    const double t = r1 == r0 ? (r < r0 ? 0.0 : 1.0) : std::clamp((r - r0) / (r1 - r0), 0.0, 1.0);
    return mix(premultipliedColour(colour0), premultipliedColour(colour1), t);
}

// mix(colour1, colour0, exp(-4.5 (|d|/radius)^2))
inline Pixel gaussianGradient(Point p, Point c, const Pixel& colour0, const Pixel& colour1, double radius)
{
    const double r = std::hypot(p.x - c.x, p.y - c.y) / radius;
    return mix(premultipliedColour(colour1), premultipliedColour(colour0), std::exp(-4.5 * r * r));
}

} // namespace imfref
