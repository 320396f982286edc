/*
 * Builds transform and projection matrices, inverts them and interpolates smoothly between two
 * edges. The functions keep no state. The four braces handed to each TKFloat4x4 are its columns,
 * so a translation sits in the fourth one, and in a product the right-hand matrix acts first on a
 * column vector.
 */
#include "TKMatrix.h"

#include <cmath>
#include <numbers>

TKFloat4x4 matrix_identity()
{
    return TKFloat4x4({1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1});
}

TKFloat4x4 matrix_translation(TKFloat3 t)
{
    return TKFloat4x4({1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {t.x, t.y, t.z, 1});
}

TKFloat4x4 matrix_scale(TKFloat3 s)
{
    return TKFloat4x4({s.x, 0, 0, 0}, {0, s.y, 0, 0}, {0, 0, s.z, 0}, {0, 0, 0, 1});
}

TKFloat4x4 matrix_uniform_scale(float s)
{
    return matrix_scale(TKFloat3(s, s, s));
}

// Axis-angle formula, a pure rotation only for an axis of unit length. About (0, 0, 1) by 90
// degrees the first column becomes (0, -1, 0), which is where the x axis lands.
TKFloat4x4 matrix_rotation(TKFloat3 axis, float angle)
{
    const float s = std::sin(angle);
    const float c = std::cos(angle);
    const float x = axis.x, y = axis.y, z = axis.z;
    const float ci = 1.0f - c;
    return TKFloat4x4({x * x + (1.0f - x * x) * c, x * y * ci - z * s, x * z * ci + y * s, 0},
                      {x * y * ci + z * s, y * y + (1.0f - y * y) * c, y * z * ci - x * s, 0},
                      {x * z * ci - y * s, y * z * ci + x * s, z * z + (1.0f - z * z) * c, 0},
                      {0, 0, 0, 1});
}

TKFloat4x4 matrix_perspective_projection(float aspect, float fovy, float nearZ, float farZ)
{
    // The cotangent of half the angle scales x directly, and y gets it times the aspect, so the
    // angle spans the width of the view. At aspect 2 the visible height is half the visible width.
    const float k = 1.0f / std::tan(fovy * 0.5f);
    const float range = farZ - nearZ;
    // The -1 in the third column makes w equal to -z, so the later division by w shrinks what lies
    // farther away. nearZ and farZ must differ, as range is a divisor.
    return TKFloat4x4({k, 0, 0, 0},
                      {0, k * aspect, 0, 0},
                      {0, 0, -(farZ + nearZ) / range, -1},
                      {0, 0, -2.0f * farZ * nearZ / range, 0});
}

TKFloat4x4 matrix_frame_projection(float width, float height)
{
    const float fovy = (std::numbers::pi_v<float> / 180.0f) * 60.0f;
    // tan(60 degrees) equals 1 / tan(30 degrees), about 1.732, so the distance cancels the
    // projection's scale at z = 0. There x from -1 to 1 fills the width exactly, and y spans
    // height / width either way: 0.5625 for 1920 x 1080. Changing the angle alone would break this
    // match.
    const float distance = std::tan(fovy);
    return matrix_perspective_projection(width / height, fovy, 0.01f, distance + 100.0f) *
           matrix_translation({0, 0, -distance});
}

TKFloat4x4 matrix_orthographic(float left, float right, float bottom, float top, float nearZ, float farZ)
{
    const float width = right - left, height = top - bottom, depth = farZ - nearZ;
    // For left 0 and right 100, x = 0 gives -1 and x = 100 gives 2 - 1 = 1. In depth, z = -nearZ
    // goes to -1 and z = -farZ to 1.
    return TKFloat4x4({2.0f / width, 0, 0, 0},
                      {0, 2.0f / height, 0, 0},
                      {0, 0, -2.0f / depth, 0},
                      {-(right + left) / width, -(top + bottom) / height, -(farZ + nearZ) / depth, 1});
}

TKFloat4x4 matrix_inverse(const TKFloat4x4& matrix)
{
    // Cofactor expansion in double precision.
    double m[16];
    // Flattened column by column. The result is unpacked with the same indexing, and the two must
    // stay in step.
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
            m[c * 4 + r] = matrix.columns[c][r];
    double inv[16];
    // Each entry is a signed 3x3 determinant, already in transposed position, so only the division
    // by the determinant remains. Entries 0, 4, 8 and 12 use none of m[0] to m[3], which lets them
    // serve for the determinant below.
    inv[0] = m[5] * m[10] * m[15] - m[5] * m[11] * m[14] - m[9] * m[6] * m[15] + m[9] * m[7] * m[14] + m[13] * m[6] * m[11] - m[13] * m[7] * m[10];
    inv[4] = -m[4] * m[10] * m[15] + m[4] * m[11] * m[14] + m[8] * m[6] * m[15] - m[8] * m[7] * m[14] - m[12] * m[6] * m[11] + m[12] * m[7] * m[10];
    inv[8] = m[4] * m[9] * m[15] - m[4] * m[11] * m[13] - m[8] * m[5] * m[15] + m[8] * m[7] * m[13] + m[12] * m[5] * m[11] - m[12] * m[7] * m[9];
    inv[12] = -m[4] * m[9] * m[14] + m[4] * m[10] * m[13] + m[8] * m[5] * m[14] - m[8] * m[6] * m[13] - m[12] * m[5] * m[10] + m[12] * m[6] * m[9];
    inv[1] = -m[1] * m[10] * m[15] + m[1] * m[11] * m[14] + m[9] * m[2] * m[15] - m[9] * m[3] * m[14] - m[13] * m[2] * m[11] + m[13] * m[3] * m[10];
    inv[5] = m[0] * m[10] * m[15] - m[0] * m[11] * m[14] - m[8] * m[2] * m[15] + m[8] * m[3] * m[14] + m[12] * m[2] * m[11] - m[12] * m[3] * m[10];
    inv[9] = -m[0] * m[9] * m[15] + m[0] * m[11] * m[13] + m[8] * m[1] * m[15] - m[8] * m[3] * m[13] - m[12] * m[1] * m[11] + m[12] * m[3] * m[9];
    inv[13] = m[0] * m[9] * m[14] - m[0] * m[10] * m[13] - m[8] * m[1] * m[14] + m[8] * m[2] * m[13] + m[12] * m[1] * m[10] - m[12] * m[2] * m[9];
    inv[2] = m[1] * m[6] * m[15] - m[1] * m[7] * m[14] - m[5] * m[2] * m[15] + m[5] * m[3] * m[14] + m[13] * m[2] * m[7] - m[13] * m[3] * m[6];
    inv[6] = -m[0] * m[6] * m[15] + m[0] * m[7] * m[14] + m[4] * m[2] * m[15] - m[4] * m[3] * m[14] - m[12] * m[2] * m[7] + m[12] * m[3] * m[6];
    inv[10] = m[0] * m[5] * m[15] - m[0] * m[7] * m[13] - m[4] * m[1] * m[15] + m[4] * m[3] * m[13] + m[12] * m[1] * m[7] - m[12] * m[3] * m[5];
    inv[14] = -m[0] * m[5] * m[14] + m[0] * m[6] * m[13] + m[4] * m[1] * m[14] - m[4] * m[2] * m[13] - m[12] * m[1] * m[6] + m[12] * m[2] * m[5];
    inv[3] = -m[1] * m[6] * m[11] + m[1] * m[7] * m[10] + m[5] * m[2] * m[11] - m[5] * m[3] * m[10] - m[9] * m[2] * m[7] + m[9] * m[3] * m[6];
    inv[7] = m[0] * m[6] * m[11] - m[0] * m[7] * m[10] - m[4] * m[2] * m[11] + m[4] * m[3] * m[10] + m[8] * m[2] * m[7] - m[8] * m[3] * m[6];
    inv[11] = -m[0] * m[5] * m[11] + m[0] * m[7] * m[9] + m[4] * m[1] * m[11] - m[4] * m[3] * m[9] - m[8] * m[1] * m[7] + m[8] * m[3] * m[5];
    inv[15] = m[0] * m[5] * m[10] - m[0] * m[6] * m[9] - m[4] * m[1] * m[10] + m[4] * m[2] * m[9] + m[8] * m[1] * m[6] - m[8] * m[2] * m[5];
    const double det = m[0] * inv[0] + m[1] * inv[4] + m[2] * inv[8] + m[3] * inv[12];
    // Only an exact zero, an infinity or a NaN falls back to the identity. A nearly singular
    // matrix is still divided and can give very large entries. The caller cannot tell the fallback
    // from a true identity.
    if (det == 0.0 || !std::isfinite(det))
        return matrix_identity();
    TKFloat4x4 result;
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
            result.columns[c][r] = static_cast<float>(inv[c * 4 + r] / det);
    return result;
}

float smoothStep(float edge0, float edge1, float x)
{
    // The edges must differ, as their distance is a divisor. With edges 0 and 10, x = 2.5 gives t
    // = 0.25 and the result 0.0625 * 2.5 = 0.15625. Edges in descending order give a falling
    // curve.
    const float t = clamp((x - edge0) / (edge1 - edge0), 0.0f, 1.0f);
    return t * t * (3.0f - 2.0f * t);
}
