#pragma once

#include "TKPerlinTable.h"

// Seeded gradient noise along a line.
class Perlin1D {
public:
    explicit Perlin1D(const QString& seed) : m_permutation(seed) {}

    const TKPerlinTable& permutation() const { return m_permutation; }

    // (n + 1) / 2 for the noise n at x: between 0.25 and 0.75.
    double noise(double x) const;

    static double grad(int hash, double x) { return hash % 2 == 0 ? x : -x; }

private:
    TKPerlinTable m_permutation;
};
