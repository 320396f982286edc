// The tile effects (category TileEffect): the place each output pixel p reads, or its pixel.
#pragma once

#include "ImageFilters/reference/GeometryAdjustments.h"

#include <numbers>

namespace imfref {

// M^-1 p clamped into the extent (0, 0, w, h) shrunk by half a pixel.
inline Place affineClampPlace(const Place& p, const Affine& m, double w, double h)
{
    const Place q = affineInversePlace(p, m);
    return {std::clamp(q[0], 0.5, w - 0.5), std::clamp(q[1], 0.5, h - 0.5)};
}

// S at (M^-1 p) mod the image's size, the bilinear read's texels wrapping too.
inline Pixel affineTilePixel(const SampledImage& image, const Place& p, const Affine& m)
{
    const auto wrap = [](double v, int n) { return v - n * std::floor(v / n); };
    return bilinearAt([&](double i, double j) { return image.texel(wrap(i, image.width), wrap(j, image.height)); },
                      affineInversePlace(p, m));
}

// The polar angle about c less the angle, folded mirroring into [0, pi/n), n = round(count) and
// at least 1; the same distance from c.
inline Place kaleidoscopePlace(const Place& p, const Place& c, double angle, double count)
{
    const double n = std::max(1.0, std::round(count));
    const double dx = p[0] - c[0], dy = p[1] - c[1];
    const double r = std::hypot(dx, dy);
    const double wedge = std::numbers::pi / n;
    const double theta = std::atan2(dy, dx) - angle;
    const double k = std::floor(theta / wedge);
    double phi = theta - k * wedge;
    if (std::fmod(std::abs(k), 2.0) == 1.0)
        phi = wedge - phi;
    return {c[0] + r * std::cos(phi), c[1] + r * std::sin(phi)};
}

// In the frame turned by the angle: the point mirrored across the edges of the equilateral
// triangle T (corners c, c + (w, 0), c + (w/2, w sqrt(3)/2)), one edge at a time, until it
// lies inside T.
inline Place triangleTilePlace(const Place& p, const Place& c, double angle, double w)
{
    if (!(w > 0))
        return c;
    const double s3 = std::sqrt(3.0);
    Place u = turned({p[0] - c[0], p[1] - c[1]}, -angle);
    // edges as (normal pointing inside, offset): n . u + offset >= 0 inside
    const double edges[3][3] = {{0, 1, 0}, {s3 / 2, -0.5, 0}, {-s3 / 2, -0.5, w * s3 / 2}};
    for (int step = 0; step < 10000; ++step) {
        bool inside = true;
        for (const auto& e : edges) {
            const double v = e[0] * u[0] + e[1] * u[1] + e[2];
            if (v < 0) {
                u = {u[0] - 2 * v * e[0], u[1] - 2 * v * e[1]};
                inside = false;
            }
        }
        if (inside)
            break;
    }
    const Place back = turned(u, angle);
    return {c[0] + back[0], c[1] + back[1]};
}

// In the frame turned by the angle, squares of side w from c: offset o from the square's centre
// m reads at m + o scale.
inline Place opTilePlace(const Place& p, const Place& c, double scale, double angle, double w)
{
    if (!(w > 0))
        return c;
    const Place u = turned({p[0] - c[0], p[1] - c[1]}, -angle);
    const Place m{(std::floor(u[0] / w) + 0.5) * w, (std::floor(u[1] / w) + 0.5) * w};
    const Place back = turned({m[0] + (u[0] - m[0]) * scale, m[1] + (u[1] - m[1]) * scale}, angle);
    return {c[0] + back[0], c[1] + back[1]};
}

// How far u, in the turned frame about c, lies from the nearest square edge (in pixels).
inline double opTileEdgeDistance(const Place& p, const Place& c, double angle, double w)
{
    const Place u = turned({p[0] - c[0], p[1] - c[1]}, -angle);
    const auto edge = [&](double v) { return std::abs(v / w - std::round(v / w)) * w; };
    return std::min(edge(u[0]), edge(u[1]));
}

} // namespace imfref
