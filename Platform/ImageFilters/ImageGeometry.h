// Rectangles and affine transforms of image space: pixels, rows counted from texture row 0.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace imf {

// A rectangle by its corners; an edge may be infinite. Empty when a side is not above 0.
struct Rect {
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;

    static Rect make(double x, double y, double width, double height) { return {x, y, x + width, y + height}; }
    static Rect infinite()
    {
        constexpr double inf = std::numeric_limits<double>::infinity();
        return {-inf, -inf, inf, inf};
    }
    double x() const { return x0; }
    double y() const { return y0; }
    double width() const { return x1 - x0; }
    double height() const { return y1 - y0; }
    bool isEmpty() const { return !(x1 > x0) || !(y1 > y0); }
    bool isInfinite() const { return !std::isfinite(x0) || !std::isfinite(y0) || !std::isfinite(x1) || !std::isfinite(y1); }
    Rect intersected(const Rect& o) const
    {
        const Rect r{std::max(x0, o.x0), std::max(y0, o.y0), std::min(x1, o.x1), std::min(y1, o.y1)};
        return r.isEmpty() ? Rect{} : r;
    }
    Rect united(const Rect& o) const
    {
        if (isEmpty())
            return o;
        if (o.isEmpty())
            return *this;
        return {std::min(x0, o.x0), std::min(y0, o.y0), std::max(x1, o.x1), std::max(y1, o.y1)};
    }
    Rect grown(double by) const { return isEmpty() ? Rect{} : Rect{x0 - by, y0 - by, x1 + by, y1 + by}; }
    bool operator==(const Rect&) const = default;
};

// A rectangle of whole pixels: finite, possibly empty.
struct Region {
    int64_t x = 0, y = 0, width = 0, height = 0;

    bool isEmpty() const { return width <= 0 || height <= 0; }
    Rect rect() const { return Rect::make(double(x), double(y), double(width), double(height)); }
    // Edges are counted within this far of the origin: wider regions than any device holds.
    static constexpr double kCoordinateLimit = 4503599627370496.0; // 2^52
    // The pixels a finite rectangle touches (its edges rounded outward, at most kCoordinateLimit
    // from the origin); empty for an empty or infinite one.
    static Region covering(const Rect& r)
    {
        if (r.isEmpty() || r.isInfinite())
            return {};
        const auto edge = [](double v) { return std::clamp(v, -kCoordinateLimit, kCoordinateLimit); };
        const double x0 = std::floor(edge(r.x0)), y0 = std::floor(edge(r.y0));
        return {int64_t(x0), int64_t(y0), int64_t(std::ceil(edge(r.x1)) - x0), int64_t(std::ceil(edge(r.y1)) - y0)};
    }
    bool operator==(const Region&) const = default;
};

// p' = (a x + c y + tx, b x + d y + ty).
struct Transform {
    double a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;

    static Transform translation(double x, double y) { return {1, 0, 0, 1, x, y}; }
    static Transform scale(double sx, double sy) { return {sx, 0, 0, sy, 0, 0}; }
    bool isIdentity() const { return *this == Transform{}; }
    // A translation by whole pixels: pixels map onto pixels.
    bool isIntegralTranslation() const
    {
        return a == 1 && b == 0 && c == 0 && d == 1 && tx == std::floor(tx) && ty == std::floor(ty);
    }
    // Takes pixel centres onto pixel centres (quarter turns, mirrors, whole-pixel moves): reading
    // through it needs no resampling.
    bool isPixelExact() const
    {
        const auto unit = [](double v) { return v == 0 || v == 1 || v == -1; };
        if (!unit(a) || !unit(b) || !unit(c) || !unit(d) || std::abs(a * d - b * c) != 1)
            return false;
        const double x = tx + 0.5 * (a + c) - 0.5, y = ty + 0.5 * (b + d) - 0.5;
        return x == std::floor(x) && y == std::floor(y);
    }
    bool isInvertible() const { return std::isfinite(a * d - b * c) && a * d - b * c != 0; }
    // This after first: p -> this(first(p)).
    Transform after(const Transform& first) const
    {
        return {a * first.a + c * first.b,   b * first.a + d * first.b,           a * first.c + c * first.d,
                b * first.c + d * first.d,   a * first.tx + c * first.ty + tx,    b * first.tx + d * first.ty + ty};
    }
    Transform inverted() const
    {
        const double det = a * d - b * c;
        const double ia = d / det, ib = -b / det, ic = -c / det, id = a / det;
        return {ia, ib, ic, id, -(ia * tx + ic * ty), -(ib * tx + id * ty)};
    }
    // The bounding box of the rectangle's image; infinite stays infinite.
    Rect map(const Rect& r) const
    {
        if (r.isEmpty())
            return {};
        if (r.isInfinite())
            return Rect::infinite();
        const double xs[4] = {a * r.x0 + c * r.y0, a * r.x1 + c * r.y0, a * r.x0 + c * r.y1, a * r.x1 + c * r.y1};
        const double ys[4] = {b * r.x0 + d * r.y0, b * r.x1 + d * r.y0, b * r.x0 + d * r.y1, b * r.x1 + d * r.y1};
        return {*std::min_element(xs, xs + 4) + tx, *std::min_element(ys, ys + 4) + ty,
                *std::max_element(xs, xs + 4) + tx, *std::max_element(ys, ys + 4) + ty};
    }
    bool operator==(const Transform&) const = default;
};

} // namespace imf
