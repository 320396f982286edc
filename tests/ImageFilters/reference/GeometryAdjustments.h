// The geometry adjustments (category GeometryAdjustment): the place each output pixel p reads;
// none where the output is transparent.
#pragma once

#include "ImageFilters/reference/SampledImage.h"

#include <array>

namespace imfref {

// x' = m11 x + m21 y + tx, y' = m12 x + m22 y + ty.
struct Affine {
    double m11 = 1, m12 = 0, m21 = 0, m22 = 1, tx = 0, ty = 0;
};

// M^-1 p.
inline Place affineInversePlace(const Place& p, const Affine& m)
{
    const double det = m.m11 * m.m22 - m.m12 * m.m21;
    const double x = p[0] - m.tx, y = p[1] - m.ty;
    return {(m.m22 * x - m.m21 * y) / det, (-m.m12 * x + m.m11 * y) / det};
}

// Turned about the extent's centre by the angle and scaled by
// max((w|cos| + h|sin|)/w, (w|sin| + h|cos|)/h); transparent beyond the extent.
inline std::optional<Place> straightenPlace(const Place& p, double x0, double y0, double w, double h, double angle)
{
    if (!(p[0] >= x0 && p[1] >= y0 && p[0] < x0 + w && p[1] < y0 + h))
        return std::nullopt;
    const double cs = std::abs(std::cos(angle)), sn = std::abs(std::sin(angle));
    const double k = std::max((w * cs + h * sn) / w, (w * sn + h * cs) / h);
    const Place m{x0 + w / 2, y0 + h / 2};
    const Place back = turned({(p[0] - m[0]) / k, (p[1] - m[1]) / k}, -angle);
    return Place{m[0] + back[0], m[1] + back[1]};
}

// The projective map H taking the corners of the extent (x0, y0, w, h) to the points (top the
// larger y), found by solving the eight equations of the four corner pairs; S at H^-1 p.
struct Perspective {
    std::array<double, 9> h{}; // rows of H, h[8] = 1

    static Perspective through(double x0, double y0, double w, double h, const Place& topLeft, const Place& topRight,
                               const Place& bottomRight, const Place& bottomLeft)
    {
        const Place from[4] = {{x0, y0 + h}, {x0 + w, y0 + h}, {x0 + w, y0}, {x0, y0}};
        const Place to[4] = {topLeft, topRight, bottomRight, bottomLeft};
        // a x + b y + c - g x X - h' y X = X; d x + e y + f - g x Y - h' y Y = Y
        double m[8][9] = {};
        for (int i = 0; i < 4; ++i) {
            const double x = from[i][0], y = from[i][1], X = to[i][0], Y = to[i][1];
            const double r0[9] = {x, y, 1, 0, 0, 0, -x * X, -y * X, X};
            const double r1[9] = {0, 0, 0, x, y, 1, -x * Y, -y * Y, Y};
            std::copy(r0, r0 + 9, m[2 * i]);
            std::copy(r1, r1 + 9, m[2 * i + 1]);
        }
        for (int col = 0; col < 8; ++col) {
            int pivot = col;
            for (int r = col + 1; r < 8; ++r)
                if (std::abs(m[r][col]) > std::abs(m[pivot][col]))
                    pivot = r;
            std::swap(m[col], m[pivot]);
            for (int r = 0; r < 8; ++r) {
                if (r == col)
                    continue;
                const double f = m[r][col] / m[col][col];
                for (int k = col; k < 9; ++k)
                    m[r][k] -= f * m[col][k];
            }
        }
        Perspective out;
        for (int i = 0; i < 8; ++i)
            out.h[size_t(i)] = m[i][8] / m[i][i];
        out.h[8] = 1;
        return out;
    }

    Place map(const Place& p) const
    {
        const double w = h[6] * p[0] + h[7] * p[1] + h[8];
        return {(h[0] * p[0] + h[1] * p[1] + h[2]) / w, (h[3] * p[0] + h[4] * p[1] + h[5]) / w};
    }

    // The q with H q = p, by Cramer's rule on (H - p e3^T) (q, 1) = 0.
    Place inverse(const Place& p) const
    {
        const double a = h[0] - p[0] * h[6], b = h[1] - p[0] * h[7], c = p[0] * h[8] - h[2];
        const double d = h[3] - p[1] * h[6], e = h[4] - p[1] * h[7], f = p[1] * h[8] - h[5];
        const double det = a * e - b * d;
        return {(c * e - b * f) / det, (a * f - c * d) / det};
    }
};

} // namespace imfref
