// The transitions (category Transition) from S to T, pixel by pixel at the pixel's centre p.
// Times are clamped to 0..1 by the caller.
#pragma once

#include "ImageFilters/reference/CatalogueReference.h"

#include <cstdint>

namespace imfref {

inline Pixel dissolveTransition(const Pixel& S, const Pixel& T, double time)
{
    return mix(S, T, time);
}

// An edge along the angle across the rectangle (x0, y0, x1, y1): from wholly before it at time
// 0 to wholly past it, band included, at 1. Its place e along the direction (cos a, sin a).
struct SweptEdge {
    double dx, dy, e, band;
};

inline SweptEdge sweptEdge(double x0, double y0, double x1, double y1, double angle, double band, double time)
{
    const double dx = std::cos(angle), dy = std::sin(angle);
    const double c[4] = {x0 * dx + y0 * dy, x1 * dx + y0 * dy, x0 * dx + y1 * dy, x1 * dx + y1 * dy};
    const double first = std::min({c[0], c[1], c[2], c[3]}), last = std::max({c[0], c[1], c[2], c[3]});
    return {dx, dy, first + time * (last - first + band), band};
}

// v across the band behind the edge (0 at the edge); below 0 ahead of it (S), 1 and beyond
// behind the band (T).
inline double bandPlace(const SweptEdge& edge, double px, double py)
{
    const double u = px * edge.dx + py * edge.dy;
    return u > edge.e ? -1.0 : (edge.e - u) / edge.band;
}

// In the band mix(T, colour, opacity (1 - v)).
inline Pixel swipeTransition(const Pixel& S, const Pixel& T, const SweptEdge& edge, double px, double py,
                             const RGB& colour, double opacity)
{
    const double v = bandPlace(edge, px, py);
    if (v < 0)
        return S;
    if (v >= 1)
        return T;
    return mix(T, Pixel{colour[0], colour[1], colour[2], 1.0}, std::clamp(opacity * (1 - v), 0.0, 1.0));
}

// In the band T screened with K = colour opacity (1 - |2v - 1|).
inline Pixel copyMachineTransition(const Pixel& S, const Pixel& T, const SweptEdge& edge, double px, double py,
                                   const RGB& colour, double opacity)
{
    const double v = bandPlace(edge, px, py);
    if (v < 0)
        return S;
    if (v >= 1)
        return T;
    const double k = opacity * (1 - std::abs(2 * v - 1));
    const Pixel K{std::clamp(colour[0] * k, 0.0, 1.0), std::clamp(colour[1] * k, 0.0, 1.0),
                  std::clamp(colour[2] * k, 0.0, 1.0), std::clamp(k, 0.0, 1.0)};
    Pixel out;
    for (size_t c = 0; c < 4; ++c)
        out[c] = T[c] + K[c] - T[c] * K[c];
    return out;
}

// An integer hash of k in [0, 1).
inline double barHash(int64_t k)
{
    uint32_t h = uint32_t(k);
    h ^= h >> 16;
    h *= 0x7feb352du;
    h ^= h >> 15;
    h *= 0x846ca68bu;
    h ^= h >> 16;
    return double(h >> 8) / 16777216.0;
}

// Bars of the width along the angle across the rectangle (x0, y0, x1, y1); bar k's edge runs with
// time clamp(time (1 + o) - o h(k), 0, 1), o = barOffset / 10.
inline Pixel barsSwipeTransition(const Pixel& S, const Pixel& T, double x0, double y0, double x1, double y1, double px,
                                 double py, double angle, double width, double barOffset, double time)
{
    const double dx = std::cos(angle), dy = std::sin(angle);
    const double c[4] = {x0 * dx + y0 * dy, x1 * dx + y0 * dy, x0 * dx + y1 * dy, x1 * dx + y1 * dy};
    const double first = std::min({c[0], c[1], c[2], c[3]}), last = std::max({c[0], c[1], c[2], c[3]});
    const int64_t k = int64_t(std::floor((-px * dy + py * dx) / width));
    const double o = barOffset / 10;
    const double t = std::clamp(time * (1 + o) - o * barHash(k), 0.0, 1.0);
    return px * dx + py * dy > first + t * (last - first) ? S : T;
}

// The flash's sunbeams: colour (premultiplied) times min(1, I), I = 1 within the sun radius,
// beyond it (sunRadius / |d|)^(1 / maxStriationRadius) (1 - strength + strength n^contrast), n
// a value noise of the angle over 64 cells turning once as time goes 0 to 1.
inline double sunbeamCell(uint32_t cell)
{
    uint32_t x = cell;
    x ^= x >> 16;
    x *= 0x7feb352du;
    x ^= x >> 15;
    x *= 0x846ca68bu;
    x ^= x >> 16;
    return double(x >> 8) / 16777216.0;
}

inline double sunbeams(double dx, double dy, double sunRadius, double maxStriationRadius, double strength,
                       double contrast, double time)
{
    const double r = std::hypot(dx, dy);
    if (r <= sunRadius)
        return 1.0;
    const double turns = std::atan2(dy, dx) / (2 * M_PI) + time;
    const double x = (turns - std::floor(turns)) * 64.0;
    const double cell = std::min(std::floor(x), 63.0);
    const double f = x - cell;
    const uint32_t i0 = uint32_t(cell), i1 = (i0 + 1) & 63u;
    const double n = sunbeamCell(i0) + (sunbeamCell(i1) - sunbeamCell(i0)) * f * f * (3 - 2 * f);
    const double falloff = std::pow(sunRadius / r, 1.0 / std::max(maxStriationRadius, 1e-6));
    const double striation = contrast > 0 ? std::pow(n, contrast) : 1.0;
    return falloff * (1 - strength + strength * striation);
}

struct Flash {
    double cx, cy;
    double width, height; // the region's size
    Pixel colour;         // premultiplied
    double maxStriationRadius, strength, contrast, threshold;
};

// The sun grows from 0 to the region's half-diagonal at the threshold; S screened with F, after
// the threshold mixed towards T by (time - threshold) / (1 - threshold).
inline Pixel flashTransition(const Pixel& S, const Pixel& T, const Flash& flash, double px, double py, double time)
{
    const double radius = 0.5 * std::hypot(flash.width, flash.height) *
                          (flash.threshold > 0 ? std::min(time / flash.threshold, 1.0) : 1.0);
    const double I = std::min(1.0, sunbeams(px - flash.cx, py - flash.cy, radius, flash.maxStriationRadius,
                                            flash.strength, flash.contrast, time));
    Pixel screened;
    for (size_t c = 0; c < 4; ++c) {
        const double F = flash.colour[c] * I;
        screened[c] = S[c] + F - S[c] * F;
    }
    const double fade = time <= flash.threshold ? 0.0 : (time - flash.threshold) / (1 - flash.threshold);
    return mix(screened, T, fade);
}

// In the frame turned by the angle about the centre, cells radius x compression; T inside the
// ellipse about each cell's centre with semi-axes 0.75 time radius and 0.75 time compression.
inline Pixel modTransition(const Pixel& S, const Pixel& T, double px, double py, double cx, double cy, double angle,
                           double radius, double compression, double time)
{
    if (!(time > 0))
        return S;
    const double dx = px - cx, dy = py - cy;
    const double qx = std::cos(angle) * dx + std::sin(angle) * dy, qy = -std::sin(angle) * dx + std::cos(angle) * dy;
    const double ex = (qx - (std::floor(qx / radius) + 0.5) * radius) / (0.75 * time * radius);
    const double ey = (qy - (std::floor(qy / compression) + 0.5) * compression) / (0.75 * time * compression);
    return ex * ex + ey * ey < 1 ? T : S;
}

// Whether T shows at a mask pixel: m < time, m its luma (0 beyond the mask), everywhere at 1.
inline bool disintegrateReveals(const Pixel& mask, double time)
{
    return time >= 1 || luma(straight(mask)) < time;
}

// S darkened by density times the shadow G read at p - offset.
inline Pixel disintegrateWithMaskTransition(const Pixel& S, const Pixel& T, bool reveals, double density, double shadow)
{
    if (reveals)
        return T;
    const double k = 1 - density * shadow;
    return {S[0] * k, S[1] * k, S[2] * k, S[3]};
}

} // namespace imfref
