#include "Perlin1D.h"

double Perlin1D::noise(double x) const
{
    const PerlinTable& p = m_permutation;
    const auto [X, fx] = PerlinTable::cell(x);
    const double u = PerlinTable::fade(fx);
    const double n = PerlinTable::lerp(grad(p[X], fx), grad(p[X + 1], fx - 1.0), u);
    return (n + 1.0) / 2.0;
}
