#pragma once

#include <QString>

#include <array>
#include <cstdint>

// The hash table of the Perlin generators and the arithmetic they share. The table has 512
// entries, each a draw of the seeded 48-bit generator scaled to 0...254 (independent draws, not
// a permutation), so that every index the generators form (at most 254 + 255 + 1) lies inside.
class TKPerlinTable {
public:
    static constexpr size_t kSize = 512;

    // The table of the seed text.
    explicit TKPerlinTable(const QString& seed);

    // The generator seed of a seed text: the 32-bit FNV-1a hash of its UTF-8 bytes, the same in
    // every run.
    static uint32_t seedHash(const QString& seed);

    int operator[](int64_t index) const { return m_entries[size_t(index)]; }
    const std::array<uint8_t, kSize>& entries() const { return m_entries; }

    static double fade(double t) { return t * t * t * (t * (t * 6.0 - 15.0) + 10.0); }
    static double lerp(double a, double b, double x) { return a + x * (b - a); }
    // Truncation toward zero above 0, else of x - 1: one less than the floor at zero and at
    // negative whole numbers (whose fraction is then 1).
    static int64_t fastfloor(double x) { return x > 0 ? int64_t(x) : int64_t(x - 1.0); }

    // One coordinate's lattice cell (its low 8 bits) and the fraction within it. The coordinate
    // is a number port's integer over 50, so the cell fits an int64.
    struct Cell {
        int64_t index;
        double fraction;
    };
    static Cell cell(double c)
    {
        const int64_t floor = fastfloor(c);
        return {floor & 255, c - double(floor)};
    }

private:
    std::array<uint8_t, kSize> m_entries{};
};
