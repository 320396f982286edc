/*
 * Provides plain float vectors and a column-major matrix whose sizes and alignments are pinned by
 * static_assert, so they can be embedded in shader records. The matrix product is built from the
 * matrix-vector product, one column at a time.
 */
#pragma once

#include <cmath>

// Small fixed-layout float vectors and the 4x4 matrix shared with shader code.
// TKFloat3 occupies 16 bytes (three floats and padding), like a vec3 in a shader record.

struct TKFloat2 {
    float x = 0, y = 0;
    friend constexpr bool operator==(const TKFloat2&, const TKFloat2&) = default;
};

struct alignas(16) TKFloat3 {
    float x = 0, y = 0, z = 0;
    float pad_ = 0;
    constexpr TKFloat3() = default;
    constexpr TKFloat3(float x_, float y_, float z_) : x(x_), y(y_), z(z_) {}
    // Leaves pad_ out, so only the three coordinates decide equality.
    friend constexpr bool operator==(const TKFloat3& a, const TKFloat3& b) { return a.x == b.x && a.y == b.y && a.z == b.z; }
};

struct alignas(16) TKFloat4 {
    float x = 0, y = 0, z = 0, w = 0;
    // An index outside 0 to 2 yields w; there is no range check.
    constexpr float operator[](int i) const { return i == 0 ? x : i == 1 ? y : i == 2 ? z : w; }
    constexpr float& operator[](int i) { return i == 0 ? x : i == 1 ? y : i == 2 ? z : w; }
    friend constexpr bool operator==(const TKFloat4&, const TKFloat4&) = default;
};

// Column-major: columns[c][r]; multiplies column vectors (M * p).
struct alignas(16) TKFloat4x4 {
    // Default construction gives the zero matrix, not the identity.
    TKFloat4 columns[4] = {};

    constexpr TKFloat4x4() = default;
    constexpr TKFloat4x4(TKFloat4 c0, TKFloat4 c1, TKFloat4 c2, TKFloat4 c3) : columns{c0, c1, c2, c3} {}

    // Takes row first although storage is column first: at(0, 3) reads columns[3].x.
    constexpr float at(int row, int column) const { return columns[column][row]; }
    friend constexpr bool operator==(const TKFloat4x4&, const TKFloat4x4&) = default;
};

static_assert(sizeof(TKFloat2) == 8);
static_assert(sizeof(TKFloat3) == 16 && alignof(TKFloat3) == 16);
static_assert(sizeof(TKFloat4) == 16 && alignof(TKFloat4) == 16);
static_assert(sizeof(TKFloat4x4) == 64 && alignof(TKFloat4x4) == 16);

// With identity columns except columns[3] = (5, 0, 0, 1), the point (1, 2, 3, 1) becomes (6, 2, 3,
// 1); with w = 0 it would stay unmoved.
inline TKFloat4 operator*(const TKFloat4x4& m, const TKFloat4& v)
{
    TKFloat4 r;
    for (int row = 0; row < 4; ++row)
        r[row] = m.columns[0][row] * v.x + m.columns[1][row] * v.y + m.columns[2][row] * v.z + m.columns[3][row] * v.w;
    return r;
}

// The product applies b first, then a, so the operand order matters.
inline TKFloat4x4 operator*(const TKFloat4x4& a, const TKFloat4x4& b)
{
    TKFloat4x4 r;
    for (int c = 0; c < 4; ++c)
        r.columns[c] = a * b.columns[c];
    return r;
}

inline TKFloat4x4 transpose(const TKFloat4x4& m)
{
    TKFloat4x4 r;
    for (int c = 0; c < 4; ++c)
        for (int row = 0; row < 4; ++row)
            r.columns[c][row] = m.columns[row][c];
    return r;
}
