/*
 * Checks the easing function TKInterpolate by its results: fixed ends for all curves, exact or
 * near values inside, and a steady rise for the in-out exponential. A loop over all curves covers
 * inputs at or beyond the ends, including NaN and the infinities, and a table of cases covers
 * chosen points between 0 and 1. The last test checks that raw integers map to curves only within
 * the known range. The tests share nothing but the list of curves.
 */
#include "Patches/Numeric/TKInterpolation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using Curve = TKInterpolation;

// Thirteen curves, matching the raw values 0 to 12 tested at the end. The list is kept by hand, so
// a curve left out of it escapes the test of the ends.
constexpr Curve kAll[] = {Curve::linear,         Curve::quadraticIn,   Curve::quadraticOut,     Curve::quadraticInOut, Curve::cubicIn,
                      Curve::cubicOut,       Curve::cubicInOut,    Curve::exponentialIn,    Curve::exponentialOut, Curve::exponentialInOut,
                      Curve::sinusodalIn,    Curve::sinusodalOut,  Curve::sinusodalInOut};

TEST(TKInterpolation, EndsAreFixedForEveryCurve)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    for (Curve curve : kAll) {
        SCOPED_TRACE(static_cast<int>(curve));
        // NaN compares false with everything, so a plain t <= 0 check would let it through into
        // the formula; it has to end at 0 like the negatives.
        for (float t : {0.0f, -3.0f, nan, -inf})
            EXPECT_EQ(TKInterpolate(t, curve), 0.0f) << t;
        for (float t : {1.0f, 2.0f, inf})
            EXPECT_EQ(TKInterpolate(t, curve), 1.0f) << t;
    }
}

TEST(TKInterpolation, ValuesInside)
{
    struct Case {
        Curve curve;
        float t;
        float expected;
        float tolerance;
    };
    // At 0.25 the quadratic and cubic in-out curves share one value, 3t² - 2t³ = 0.1875 - 0.03125
    // = 0.15625, and not the 0.125 and 0.0625 of the common piecewise forms. cubicOut gives 1 -
    // 0.75³ = 0.578125.
    const Case cases[] = {
        {Curve::linear, 0.5f, 0.5f, 0},
        {Curve::quadraticIn, 0.5f, 0.25f, 0},
        {Curve::quadraticOut, 0.5f, 0.75f, 0},
        {Curve::quadraticInOut, 0.5f, 0.5f, 0},
        {Curve::cubicIn, 0.5f, 0.125f, 0},
        {Curve::cubicOut, 0.5f, 0.875f, 0},
        {Curve::cubicInOut, 0.5f, 0.5f, 0},
        {Curve::exponentialIn, 0.5f, 0.028125f, 1e-7f},
        {Curve::exponentialOut, 0.5f, 0.971875f, 1e-7f},
        {Curve::exponentialIn, 0.9f, 0.5395f, 1e-4f},
        {Curve::sinusodalIn, 0.5f, 0.292893f, 1e-6f},
        {Curve::sinusodalOut, 0.5f, 0.707107f, 1e-6f},
        {Curve::sinusodalInOut, 0.5f, 0.5f, 1e-7f},
        {Curve::quadraticInOut, 0.25f, 0.15625f, 0},
        {Curve::cubicInOut, 0.25f, 0.15625f, 0},
        {Curve::sinusodalInOut, 0.25f, 0.146447f, 1e-6f},
        {Curve::linear, 0.25f, 0.25f, 0},
        {Curve::quadraticIn, 0.25f, 0.0625f, 0},
        {Curve::cubicOut, 0.25f, 0.578125f, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << static_cast<int>(c.curve) << " at " << c.t);
        // Zero tolerance asks for bit-exact results, which these binary fractions allow; the
        // exponential and sine rows need a margin.
        if (c.tolerance == 0)
            EXPECT_EQ(TKInterpolate(c.t, c.curve), c.expected);
        else
            EXPECT_NEAR(TKInterpolate(c.t, c.curve), c.expected, c.tolerance);
    }
}

// The in-out exponential rises through 0.5 at the middle and approaches 1 at the end.
TEST(TKInterpolation, ExponentialInOutRisesToOne)
{
    EXPECT_NEAR(TKInterpolate(0.5f, Curve::exponentialInOut), 0.5f, 1e-7f);
    // The first half is the in curve at double speed and half height: 0.25 reads it at 0.5, giving
    // 0.0140625. The second half mirrors it, so 0.75 gives 0.9859375.
    EXPECT_NEAR(TKInterpolate(0.25f, Curve::exponentialInOut), 0.5f * 0.028125f, 1e-7f);
    EXPECT_NEAR(TKInterpolate(0.75f, Curve::exponentialInOut), 1.0f - 0.5f * 0.028125f, 1e-6f);
    EXPECT_GT(TKInterpolate(0.999f, Curve::exponentialInOut), 0.999f);
    EXPECT_LT(TKInterpolate(0.001f, Curve::exponentialInOut), 0.001f);
    float previous = 0.0f;
    for (int i = 1; i < 1000; ++i) {
        const float v = TKInterpolate(static_cast<float>(i) / 1000.0f, Curve::exponentialInOut);
        // Starting from 0, this also rules out a negative first value; equal neighbours are
        // allowed.
        EXPECT_GE(v, previous) << i;
        previous = v;
    }
}

TEST(TKInterpolation, RawValues)
{
    EXPECT_EQ(TKInterpolationFromRawValue(12), Curve::sinusodalInOut);
    EXPECT_EQ(TKInterpolationFromRawValue(0), Curve::linear);
    // 13 is the first value past the last curve, so this fails when a curve is added and the range
    // grows.
    EXPECT_FALSE(TKInterpolationFromRawValue(13).has_value());
    EXPECT_FALSE(TKInterpolationFromRawValue(-1).has_value());
}

} // namespace
