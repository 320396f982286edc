/*
 * Blends the gradient values of a cell's four corners, first along x and then along y.
 */
#include "Perlin2D.h"

double Perlin2D::noise(double x, double y) const
{
    using T = TKPerlinTable;
    const TKPerlinTable& p = m_permutation;
    const auto [X, fx] = T::cell(x);
    const auto [Y, fy] = T::cell(y);
    const double u = T::fade(fx);
    const double v = T::fade(fy);
    // Chaining the lookups makes a corner's hash depend on both X and Y.
    const int64_t A = p[X] + Y;
    const int64_t B = p[X + 1] + Y;
    const double n = T::lerp(T::lerp(grad(p[A], fx, fy), grad(p[B], fx - 1.0, fy), u),
                             T::lerp(grad(p[A + 1], fx, fy - 1.0), grad(p[B + 1], fx - 1.0, fy - 1.0), u), v);
    return (n + 1.0) / 2.0;
}
