#pragma once

#include "TKPerlinTable.h"

// Seeded gradient noise on a plane.
class Perlin2D {
public:
    explicit Perlin2D(const QString& seed) : m_permutation(seed) {}

    const TKPerlinTable& permutation() const { return m_permutation; }

    // (n + 1) / 2 for the noise n at (x, y): between 0 and 1.
    double noise(double x, double y) const;

    static double grad(int hash, double x, double y)
    {
        switch (hash % 4) {
        case 0: return x + y;
        case 1: return -x + y;
        case 2: return x - y;
        default: return -x - y;
        }
    }

private:
    TKPerlinTable m_permutation;
};
