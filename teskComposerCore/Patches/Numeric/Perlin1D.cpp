/*
 * Blends the gradient values hashed from p[X] and p[X + 1] by the faded fraction fx.
 */
#include "Perlin1D.h"

double Perlin1D::noise(double x) const
{
    const TKPerlinTable& p = m_permutation;
    const auto [X, fx] = TKPerlinTable::cell(x);
    const double u = TKPerlinTable::fade(fx);
    const double n = TKPerlinTable::lerp(grad(p[X], fx), grad(p[X + 1], fx - 1.0), u);
    return (n + 1.0) / 2.0;
}
