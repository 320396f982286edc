#include "TKVectorMath.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

namespace {

// Each operation against its value worked out by hand; the values are exact in binary, so
// the comparisons are too.
TEST(TKVectorMath, OperationsByHand)
{
    struct Case {
        const char* name;
        TKFloat3 actual;
        TKFloat3 expected;
    };
    const TKFloat3 a{1, -2, 0.5f};
    const TKFloat3 b{4, 0.25f, -3};
    const Case cases[] = {
        {"sum", a + b, {5, -1.75f, -2.5f}},
        {"difference", a - b, {-3, -2.25f, 3.5f}},
        {"negation", -a, {-1, 2, -0.5f}},
        {"scalar first", 2.0f * a, {2, -4, 1}},
        {"scalar last", a * 2.0f, {2, -4, 1}},
        {"componentwise product", a * b, {4, -0.5f, -1.5f}},
        {"quotient", b / 4.0f, {1, 0.0625f, -0.75f}},
        {"mix at 0", TKVectorMath::mix(a, b, 0), a},
        {"mix at 1", TKVectorMath::mix(a, b, 1), b},
        {"mix halfway", TKVectorMath::mix(a, b, 0.5f), {2.5f, -0.875f, -1.25f}},
        {"mix beyond", TKVectorMath::mix(a, b, 2), {7, 2.5f, -6.5f}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.actual, c.expected) << c.name;

    EXPECT_EQ((TKFloat2{1, 2} + TKFloat2{3, -4}), (TKFloat2{4, -2}));
    EXPECT_EQ((TKFloat2{1, 2} - TKFloat2{3, -4}), (TKFloat2{-2, 6}));
    EXPECT_EQ((0.5f * TKFloat2{3, -4}), (TKFloat2{1.5f, -2}));
    EXPECT_EQ(TKVectorMath::dot(a, b), 4.0f - 0.5f - 1.5f);
    EXPECT_EQ(TKVectorMath::dot(TKFloat2{3, 4}, TKFloat2{3, 4}), 25.0f);
    EXPECT_EQ(TKVectorMath::length(TKFloat2{3, 4}), 5.0f);
    EXPECT_EQ(TKVectorMath::length(TKFloat3{2, 3, 6}), 7.0f);
    EXPECT_EQ(TKVectorMath::length(TKFloat3{}), 0.0f);
}

// The padding of a TKFloat3 takes no part in the arithmetic or in equality.
TEST(TKVectorMath, PaddingStaysZero)
{
    TKFloat3 a{1, 2, 3};
    a.pad_ = 9;
    const TKFloat3 sum = a + TKFloat3{1, 1, 1};
    EXPECT_EQ(sum.pad_, 0.0f);
    EXPECT_EQ(sum, (TKFloat3{2, 3, 4}));
}

TEST(TKVectorMath, RadiansAndNonFiniteValues)
{
    EXPECT_FLOAT_EQ(TKVectorMath::radians(180), std::numbers::pi_v<float>);
    EXPECT_EQ(TKVectorMath::radians(0), 0.0f);
    EXPECT_EQ(TKVectorMath::radians(TKFloat3{0, 180, -90}),
              (TKFloat3{0, TKVectorMath::radians(180), TKVectorMath::radians(-90)}));
    // Components stay apart: a NaN in one does not leak into the others.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const TKFloat3 mixed = TKVectorMath::mix(TKFloat3{nan, 1, 2}, TKFloat3{0, 3, 4}, 0.5f);
    EXPECT_TRUE(std::isnan(mixed.x));
    EXPECT_EQ(mixed.y, 2.0f);
    EXPECT_EQ(mixed.z, 3.0f);
}

} // namespace
