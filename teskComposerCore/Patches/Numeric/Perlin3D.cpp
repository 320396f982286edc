/*
 * Hashes the eight corners of a cell through three chained table lookups, then reduces their
 * gradient values to one number by seven interpolations.
 */
#include "Perlin3D.h"

double Perlin3D::noise(double x, double y, double z) const
{
    using T = TKPerlinTable;
    const TKPerlinTable& p = m_permutation;
    const auto [X, fx] = T::cell(x);
    const auto [Y, fy] = T::cell(y);
    const auto [Z, fz] = T::cell(z);
    const double u = T::fade(fx);
    const double v = T::fade(fy);
    const double w = T::fade(fz);
    // The first letter is the corner's side along x, the second its side along y; + 1 in the last
    // lookup selects the far z side.
    const int64_t A = p[X] + Y;
    const int64_t B = p[X + 1] + Y;
    const int64_t AA = p[A] + Z;
    const int64_t AB = p[A + 1] + Z;
    const int64_t BA = p[B] + Z;
    const int64_t BB = p[B + 1] + Z;

    // Along x at the four edges (y, z) = (0, 0), (1, 0), (0, 1), (1, 1), then along y, then z.
    const double x00 = T::lerp(grad(p[AA], fx, fy, fz), grad(p[BA], fx - 1.0, fy, fz), u);
    // A far corner subtracts 1.0 on its axis, since grad() takes offsets from the corner itself.
    const double x10 = T::lerp(grad(p[AB], fx, fy - 1.0, fz), grad(p[BB], fx - 1.0, fy - 1.0, fz), u);
    const double x01 = T::lerp(grad(p[AA + 1], fx, fy, fz - 1.0), grad(p[BA + 1], fx - 1.0, fy, fz - 1.0), u);
    const double x11 =
        T::lerp(grad(p[AB + 1], fx, fy - 1.0, fz - 1.0), grad(p[BB + 1], fx - 1.0, fy - 1.0, fz - 1.0), u);
    const double n = T::lerp(T::lerp(x00, x10, v), T::lerp(x01, x11, v), w);
    return (n + 1.0) / 2.0;
}
