/*
 * Compares the matrix builders with tables worked out by hand, then checks that matrices move
 * points and invert as expected and that the scalar helpers hold at and beyond their limits.
 * Matrices are written and compared column by column, so a translation stands in the last group of
 * four.
 */
#include "TKMatrix.h"

#include <gtest/gtest.h>

#include <numbers>

namespace {

constexpr float kPi = std::numbers::pi_v<float>;

void expectMatrixNear(const TKFloat4x4& actual, const TKFloat4x4& expected, float tolerance = 1e-6f)
{
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
            EXPECT_NEAR(actual.columns[c][r], expected.columns[c][r], tolerance) << "column " << c << " row " << r;
}

TEST(TKMatrix, HandComputedTable)
{
    struct Case {
        const char* name;
        TKFloat4x4 actual;
        TKFloat4x4 expected;
    };
    // The axis is used as given, not normalised: for {0, 0, 2} at 90 degrees the cosine is 0 and
    // the sine 1, so the off-diagonal terms become 2 and the z term 2 * 2 = 4. In the perspective
    // row, depths 1 and 3 give -(3 + 1) / (3 - 1) = -2 and -2 * 3 * 1 / (3 - 1) = -3.
    const Case cases[] = {
        {"identity", matrix_identity(), TKFloat4x4({1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1})},
        {"translation", matrix_translation({1, 2, 3}), TKFloat4x4({1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {1, 2, 3, 1})},
        {"scale", matrix_scale({2, 3, 4}), TKFloat4x4({2, 0, 0, 0}, {0, 3, 0, 0}, {0, 0, 4, 0}, {0, 0, 0, 1})},
        {"uniform scale", matrix_uniform_scale(5), TKFloat4x4({5, 0, 0, 0}, {0, 5, 0, 0}, {0, 0, 5, 0}, {0, 0, 0, 1})},
        // Turns the x axis towards -y for a positive angle about +z.
        {"rotation z 90", matrix_rotation({0, 0, 1}, kPi / 2),
         TKFloat4x4({0, -1, 0, 0}, {1, 0, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1})},
        {"rotation x 90", matrix_rotation({1, 0, 0}, kPi / 2),
         TKFloat4x4({1, 0, 0, 0}, {0, 0, -1, 0}, {0, 1, 0, 0}, {0, 0, 0, 1})},
        {"rotation zero angle, long axis", matrix_rotation({3, -2, 5}, 0), matrix_identity()},
        {"rotation axis not normalised", matrix_rotation({0, 0, 2}, kPi / 2),
         TKFloat4x4({0, -2, 0, 0}, {2, 0, 0, 0}, {0, 0, 4, 0}, {0, 0, 0, 1})},
        {"perspective", matrix_perspective_projection(2, kPi / 2, 1, 3),
         TKFloat4x4({1, 0, 0, 0}, {0, 2, 0, 0}, {0, 0, -2, -1}, {0, 0, -3, 0})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expectMatrixNear(c.actual, c.expected);
    }
}

TEST(TKMatrix, TranslationMovesOrigin)
{
    const TKFloat4 p = matrix_translation({4, 5, 6}) * TKFloat4{0, 0, 0, 1};
    EXPECT_EQ(p, (TKFloat4{4, 5, 6, 1}));
}

TEST(TKMatrix, InverseUndoes)
{
    // Points are column vectors, so this scales first, then rotates, then translates.
    const TKFloat4x4 m = matrix_translation({1, -2, 3}) * matrix_rotation({0, 1, 0}, 0.7f) * matrix_scale({2, 2, 2});
    // The looser tolerance leaves room for float rounding that builds up over the products and the
    // inversion.
    expectMatrixNear(m * matrix_inverse(m), matrix_identity(), 1e-5f);
    // A scale of 0 on x has no inverse; the function answers with the identity.
    expectMatrixNear(matrix_inverse(matrix_scale({0, 1, 1})), matrix_identity());
}

TEST(TKMatrix, ScalarHelpers)
{
    EXPECT_EQ(smoothStep(0, 1, -1), 0.0f);
    EXPECT_EQ(smoothStep(0, 1, 0), 0.0f);
    EXPECT_EQ(smoothStep(0, 1, 0.5f), 0.5f);
    EXPECT_EQ(smoothStep(0, 1, 1), 1.0f);
    EXPECT_EQ(smoothStep(0, 1, 2), 1.0f);
    EXPECT_EQ(clamp(5, 0, 3), 3);
    EXPECT_EQ(clamp(-1, 0, 3), 0);
    EXPECT_EQ(clamp(1, 4, 2), 2); // low above high gives high
}

} // namespace
