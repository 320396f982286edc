#pragma once

#include "TKPerlinTable.h"

// Seeded gradient noise in space.
class Perlin3D {
public:
    explicit Perlin3D(const QString& seed) : m_permutation(seed) {}

    const TKPerlinTable& permutation() const { return m_permutation; }

    // (n + 1) / 2 for the noise n at (x, y, z): about 0 to 1, a few hundredths beyond at most.
    double noise(double x, double y, double z) const;

    // One of the twelve edge gradients, chosen by the hash modulo 12.
    static double grad(int hash, double x, double y, double z)
    {
        switch (hash % 12) {
        case 0: return x + y;
        case 1: return -x + y;
        case 2: return x - y;
        case 3: return -x - y;
        case 4: return x + z;
        case 5: return -x + z;
        case 6: return x - z;
        case 7: return -x - z;
        case 8: return y + z;
        case 9: return -y + z;
        case 10: return y - z;
        default: return -y - z;
        }
    }

private:
    TKPerlinTable m_permutation;
};
