// The Range and Diagonal patches.

#include "TKValuePatchTestSupport.h"

#include "Patches/Numeric/TKPatchDiagonal.h"
#include "Patches/Numeric/TKPatchRange.h"
#include "TKNonFiniteNumbers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace tkvaluetest;

namespace {

using tknumbers::inf;
using tknumbers::nan;

// The roll-over one width at a time, unbounded (only for values that land).
double stepped(double value, double lo, double hi)
{
    const double width = hi - lo;
    double r = value;
    // A value inside the range, bounds included, is returned untouched, as is NaN, for which both
    // comparisons are false.
    if (value < lo) {
        // Stops at the first value inside the closed range, so a bound that is hit exactly is
        // kept: with 0 to 1, -1 gives 0 and, in the branch below, 2 gives 1 and not 0. The loop
        // does not end for a width of 0 or for a value so large that the width is lost in
        // rounding.
        do
            r += width;
        while (!(lo <= r && r <= hi));
    } else if (value > hi) {
        do
            r -= width;
        while (!(lo <= r && r <= hi));
    }
    return r;
}

TEST(TKPatchRange, ClassAndPorts)
{
    auto h = TKValuePatchHarness::make<TKPatchRange>();
    EXPECT_EQ(h.patch().patchClass().localizedName, "Range");
    EXPECT_EQ(h.patch().patchClass().localizedDescription,
              "This patch restricts a numerical value to the specified range by clamping it or rolling it over.");
    h.patch().setExecutionMode(TKPlugInExecutionMode::kTKPlugInExecutionModeProvider);
    // A request for another mode is ignored.
    EXPECT_EQ(h.patch().executionMode(), TKPlugInExecutionMode::kTKPlugInExecutionModeProcessor);
    EXPECT_EQ(portKeys(h.patch().inputPorts()), (QStringList{"Value", "Range Min", "Range Max"}));
    EXPECT_EQ(portKeys(h.patch().outputPorts()), (QStringList{"Clipped Value", "Result"}));
    EXPECT_EQ(h.patch().getValueForInputKey(TKPatchRange::RangeMaxInputPortKey).toDouble(), 1.0);
    // Each lookup answers for its own side only, so an output key gives nothing here.
    EXPECT_EQ(h.patch().inputPortAttributes("Result"), nullptr);
    EXPECT_EQ(h.patch().outputPortAttributes("Value"), nullptr);
}

TEST(TKPatchRange, ClipsAndRollsOver)
{
    struct Case {
        const char* name;
        double value, min, max;
        double clipped, result;
        // False when the bounds are equal or one is NaN. The clipped value is still written then,
        // and the result becomes NaN. A NaN or infinite input value gives a NaN result but returns
        // true.
        bool returns;
    };
    // Clipping tests the minimum first and uses the bounds as given, while rolling over sorts
    // them. With min 5 and max 1, the value 3 is below 5 and clips to 5, yet lies inside 1 to 5
    // and rolls to 3. The value 7 clips to 1 and rolls to 7 - 4 = 3. Against a NaN bound every
    // comparison is false, so it does not clip.
    const Case cases[] = {
        {"defaults", 0, 0, 1, 0, 0, true},
        {"above by half", 1.5, 0, 1, 1, 0.5, true},
        {"below by a quarter", -0.25, 0, 1, 0, 0.75, true},
        {"two", 2, 0, 1, 1, 1, true},
        {"minus one", -1, 0, 1, 0, 0, true},
        {"on the upper bound", 1, 0, 1, 1, 1, true},
        {"minus zero inside", -0.0, 0, 1, -0.0, -0.0, true},
        {"above 10 ... 20", 25, 10, 20, 20, 15, true},
        {"below 10 ... 20", 3, 10, 20, 10, 13, true},
        {"inverted, inside", 3, 5, 1, 5, 3, true},
        {"inverted, above", 7, 5, 1, 1, 3, true},
        {"inverted, below", 0, 5, 1, 5, 4, true},
        {"equal bounds", 7, 2, 2, 2, nan, false},
        {"NaN value", nan, 0, 1, nan, nan, true},
        {"NaN minimum", 0.5, nan, 1, 0.5, nan, false},
        {"NaN maximum", 3, 0, nan, 3, nan, false},
        {"far above", 12345.25, 0, 1, 1, 0.25, true},
        {"far below", -12345.25, 0, 1, 0, 0.75, true},
        {"10^300", 1e300, 0, 1, 1, 1, true},
        {"-10^300", -1e300, 0, 1, 0, 0, true},
        {"infinity", inf, 0, 1, 1, nan, true},
        {"minus infinity", -inf, 0, 1, 0, nan, true},
        {"infinite lower bound", 5, -inf, 0, 0, -inf, true},
        {"bounds too far apart to step", 1.7e308, -1e308, 1e308, 1e308, nan, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto h = TKValuePatchHarness::make<TKPatchRange>();
        h.setInput(TKPatchRange::ValueInputPortKey, 42.0); // so that a zero of either sign is stored
        h.renderFrame();
        h.setInput(TKPatchRange::ValueInputPortKey, c.value);
        h.setInput(TKPatchRange::RangeMinInputPortKey, c.min);
        h.setInput(TKPatchRange::RangeMaxInputPortKey, c.max);
        h.renderFrame();
        // Some expected values are NaN, which == never matches, and -0.0 must be told apart from
        // 0.0, which == cannot do.
        EXPECT_TRUE(sameDouble(h.output(TKPatchRange::ClippedValueOutputPortKey).toDouble(), c.clipped));
        EXPECT_TRUE(sameDouble(h.output(TKPatchRange::RolledOverValueOutputPortKey).toDouble(), c.result));
        EXPECT_TRUE(h.executedInLastFrame());
        EXPECT_EQ(h.lastFrameResult(), c.returns);
    }
}

// Within the stepped widths the result is exactly that of stepping; beyond, it stays in range.
TEST(TKPatchRange, RollOverAgreesWithStepping)
{
    struct Interval {
        double lo, hi;
    };
    // The bounds near 1e15 and the fractions -0.3 and 0.7 make the additions round, so a shortcut
    // that is only mathematically equal to stepping would show up here.
    const Interval intervals[] = {{0, 1}, {10, 20}, {-0.3, 0.7}, {1e15, 1e15 + 3}, {-2.5, -2.25}};
    for (const Interval& interval : intervals) {
        const double width = interval.hi - interval.lo;
        // Runs from below the interval to above it in steps of seven widths, which keeps the
        // number of cases small.
        for (int k = -TKPatchRange::kSteppedWidths; k <= TKPatchRange::kSteppedWidths; k += 7) {
            // The fraction 0.0 puts the value a whole number of widths from the lower bound, where
            // it may land on either bound.
            for (const double fraction : {0.0, 0.1, 0.5, 0.93}) {
                const double value = interval.lo + (k + fraction) * width;
                SCOPED_TRACE(testing::Message() << interval.lo << " ... " << interval.hi << ": " << value);
                EXPECT_TRUE(sameDouble(TKPatchRange::rolledOver(value, interval.lo, interval.hi),
                                 stepped(value, interval.lo, interval.hi)));
            }
        }
        for (const double distance : {2e3, 1e6, 1e12}) {
            // One value lies above the interval and one below. So many steps would add up rounding
            // errors, so only staying within the bounds is required.
            for (const double value : {interval.hi + distance * width + 0.3 * width, interval.lo - distance * width}) {
                const double r = TKPatchRange::rolledOver(value, interval.lo, interval.hi);
                EXPECT_LE(interval.lo, r) << value;
                EXPECT_LE(r, interval.hi) << value;
            }
        }
    }
}

TEST(TKPatchDiagonal, ClassAndPorts)
{
    auto h = TKValuePatchHarness::make<TKPatchDiagonal>();
    EXPECT_EQ(h.patch().patchClass().localizedName, "Diagonal");
    EXPECT_EQ(h.patch().patchClass().localizedDescription, "Computes the diagonal length of a rectangle.");
    h.patch().setExecutionMode(TKPlugInExecutionMode::kTKPlugInExecutionModeConsumer);
    EXPECT_EQ(h.patch().executionMode(), TKPlugInExecutionMode::kTKPlugInExecutionModeProcessor);
    EXPECT_EQ(portKeys(h.patch().inputPorts()), (QStringList{"Width", "Height"}));
    EXPECT_EQ(portKeys(h.patch().outputPorts()), QStringList{"Diagonal"});
    EXPECT_EQ(h.patch().inputPortAttributes("Diagonal"), nullptr);

    // Both 0 on a new patch: no change.
    h.renderFrame();
    EXPECT_TRUE(h.executedInLastFrame());
    // The patch executed, but its output was already 0, so it reports no change.
    EXPECT_FALSE(h.lastFrameResult());
    EXPECT_EQ(h.output(TKPatchDiagonal::DiagonalLengthOutputPortKey).toDouble(), 0.0);
}

TEST(TKPatchDiagonal, Lengths)
{
    struct Case {
        double width, height, diagonal;
    };
    // For 1e200 the squares overflow, so infinity is expected although the true length would fit a
    // double. An infinite side with a NaN side gives NaN. std::hypot answers both differently, so
    // replacing the plain formula with it would fail here.
    const Case cases[] = {
        {3, 4, 5}, {-3, 4, 5}, {3, -4, 5}, {0, 2, 2}, {1e200, 1e200, inf}, {nan, 1, nan}, {-inf, 1, inf}, {inf, nan, nan},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
        auto h = TKValuePatchHarness::make<TKPatchDiagonal>();
        h.feed(TKPatchDiagonal::WidthInputPortKey, c.width);
        h.feed(TKPatchDiagonal::HeightInputPortKey, c.height);
        h.renderFrame();
        EXPECT_TRUE(sameDouble(h.output(TKPatchDiagonal::DiagonalLengthOutputPortKey).toDouble(), c.diagonal));
        // None of the expected lengths is 0, the output's first value, so each case must report a
        // change, NaN included.
        EXPECT_TRUE(h.lastFrameResult());
    }
}

} // namespace
