// The halftone screens (category HalftoneEffect), pixel by pixel. k = 1 - l is the ink at p;
// the output is grey, 0 inked and 1 elsewhere, premultiplied with S's alpha. d = p - c is taken
// in the frame turned by the angle; edges are smoothed over max(1, (1 - sharpness) width / 2)
// pixels, each pixel inked by the share of ink in a window that wide about it.
#pragma once

#include "ImageFilters/reference/CatalogueReference.h"

namespace imfref {

struct Screen {
    double cx = 150, cy = 150, angle = 0, width = 6, sharpness = 0.7;

    double period() const { return std::max(1.0, width); }
    double smoothing() const { return std::max(1.0, (1 - std::clamp(sharpness, 0.0, 1.0)) * period() / 2); }
    // d turned into the screen's frame: along the angle, and across it.
    double along(double px, double py) const { return (px - cx) * std::cos(angle) + (py - cy) * std::sin(angle); }
    double across(double px, double py) const { return -(px - cx) * std::sin(angle) + (py - cy) * std::cos(angle); }
};

inline double ink(const Pixel& S)
{
    return std::clamp(1 - luma(straight(S)), 0.0, 1.0);
}

inline Pixel screened(double inked, const Pixel& S)
{
    return premultiplied({1 - inked, 1 - inked, 1 - inked}, S[3]);
}

// The share of a window of width e about x that falls in the bands k w wide about the middles of
// the periods of width w (integrated over 256 steps).
inline double bandShare(double x, double w, double k, double e)
{
    double inked = 0;
    constexpr int steps = 256;
    for (int i = 0; i < steps; ++i) {
        const double y = x - e / 2 + e * (i + 0.5) / steps;
        const double offset = y / w - std::floor(y / w) - 0.5;
        inked += std::abs(offset) * w < k * w / 2 ? 1 : 0;
    }
    return inked / steps;
}

inline Pixel lineScreen(const Pixel& S, double px, double py, const Screen& screen)
{
    return screened(bandShare(screen.across(px, py), screen.period(), ink(S), screen.smoothing()), S);
}

inline Pixel circularScreen(const Pixel& S, double px, double py, const Screen& screen)
{
    const double r = std::hypot(px - screen.cx, py - screen.cy);
    return screened(bandShare(r, screen.period(), ink(S), screen.smoothing()), S);
}

inline Pixel hatchedScreen(const Pixel& S, double px, double py, const Screen& screen)
{
    const double k = ink(S);
    const double lines = bandShare(screen.across(px, py), screen.period(), k, screen.smoothing());
    const double crossing = k > 0.5 ? bandShare(screen.along(px, py), screen.period(), 2 * k - 1, screen.smoothing()) : 0;
    return screened(1 - (1 - lines) * (1 - crossing), S);
}

// The share of a unit cell within rho of its centre.
inline double cellDiscShare(double rho)
{
    double share = M_PI * rho * rho;
    if (rho > 0.5)
        share -= 4 * (rho * rho * std::acos(0.5 / rho) - 0.5 * std::sqrt(rho * rho - 0.25));
    return std::min(share, 1.0);
}

// The ink: the disc about the cell's centre whose share of the cell is k, cut by the cell's
// edges once it reaches them. Its edge is smoothed linearly in the share, over the share a band
// of the smoothing width about a whole disc of share k takes (no more than the dot's or the
// white's own share), so that the cell keeps exactly k.
inline Pixel dotScreen(const Pixel& S, double px, double py, const Screen& screen)
{
    const double k = ink(S), w = screen.period();
    if (k <= 0 || k >= 1)
        return screened(k, S);
    const double u = screen.along(px, py) / w, v = screen.across(px, py) / w;
    const double share = cellDiscShare(std::hypot(u - std::floor(u) - 0.5, v - std::floor(v) - 0.5));
    // A ring of width e about a disc of share k (radius sqrt(k / pi) cells) is 2 pi r e / w.
    const double band = std::min(2 * M_PI * std::sqrt(k / M_PI) * screen.smoothing() / w, 2 * std::min(k, 1 - k));
    return screened(std::clamp((k - share) / band + 0.5, 0.0, 1.0), S);
}

// The share of a cell each screen inks for ink k.
inline double dotShare(double k) { return k; }
inline double hatchedShare(double k)
{
    const double crossing = k > 0.5 ? 2 * k - 1 : 0;
    return 1 - (1 - k) * (1 - crossing);
}

} // namespace imfref
