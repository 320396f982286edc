// The Round and Split patches.

#include "TKValuePatchTestSupport.h"

#include "Patches/Numeric/TKPatchRoundValue.h"
#include "Patches/Numeric/TKPatchSplit.h"
#include "TKNonFiniteNumbers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace tkvaluetest;

namespace {

using C = TKCompositionConstants;

using tknumbers::inf;
using tknumbers::nan;

// Pins the texts, execution mode and port keys of the Round patch as exact strings. The key lists
// compare element by element, so a changed port order fails as well as a changed name.
TEST(TKPatchRoundValue, ClassAndPorts)
{
    auto h = TKValuePatchHarness::make<TKPatchRoundValue>();
    EXPECT_EQ(h.patch().patchClass().localizedName, "Round");
    EXPECT_EQ(h.patch().patchClass().localizedDescription,
              "This patch rounds a numerical value to the nearest, largest or smallest integer.");
    EXPECT_EQ(h.patch().executionMode(), TKPlugInExecutionMode::kTKPlugInExecutionModeProcessor);
    EXPECT_EQ(portKeys(h.patch().inputPorts()), QStringList{"Value"});
    // The parentheses keep the commas inside the braces from being read as separate macro
    // arguments.
    EXPECT_EQ(portKeys(h.patch().outputPorts()), (QStringList{"Rounded", "Floored", "Ceiled"}));
    // Every key is answered with a number port and no default.
    const TKDictionaryPtr other = h.patch().inputPortAttributes("Other");
    // Ends the test here on a null table, since the next lines dereference it.
    ASSERT_TRUE(other);
    EXPECT_EQ(other->value(C::TKPortAttributeTypeKey).toString(), C::TKPortTypeNumber);
    EXPECT_FALSE(other->contains(C::TKPortAttributeDefaultValueKey));
    EXPECT_TRUE(h.patch().outputPortAttributes("Other"));
}

TEST(TKPatchRoundValue, RoundsFloorsAndCeils)
{
    // One input value and the three outputs expected from it.
    struct Case {
        double value, rounded, floored, ceiled;
    };
    // Halves round away from zero, so -2.5 gives -3 and not -2. Results that reach zero from below
    // keep their sign: the ceiling of -0.5 is -0.0. 4503599627370497 is 2^52 + 1, where
    // neighbouring doubles are 1 apart; rounding by flooring value + 0.5 would give
    // 4503599627370498 there.
    const Case cases[] = {
        {2.5, 3, 2, 3},         {-2.5, -3, -3, -2},    {7, 7, 7, 7},           {0.5, 1, 0, 1},
        {-0.5, -1, -1, -0.0},   {-0.4, -0.0, -1, -0.0}, {0.4, 0, 0, 1},         {-0.0, -0.0, -0.0, -0.0},
        {1e300, 1e300, 1e300, 1e300}, {inf, inf, inf, inf}, {-inf, -inf, -inf, -inf}, {nan, nan, nan, nan},
        {4503599627370497.0, 4503599627370497.0, 4503599627370497.0, 4503599627370497.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        // A new patch for each row, so no row depends on the values left by the one before.
        auto h = TKValuePatchHarness::make<TKPatchRoundValue>();
        // From 42.5 first, so that a zero of either sign differs from what the outputs hold.
        h.setInput(TKPatchRoundValue::ValueInputPortKey, 42.5);
        // Leaves 43, 42 and 43 in the outputs, so a row that expects a zero passes only if the
        // second frame really writes it.
        h.renderFrame();
        h.setInput(TKPatchRoundValue::ValueInputPortKey, c.value);
        h.renderFrame();
        // Plain equality would not do: NaN is unequal to itself, and -0.0 == 0.0 would hide a lost
        // sign.
        EXPECT_TRUE(sameDouble(h.output(TKPatchRoundValue::RoundedValueOutputPortKey).toDouble(), c.rounded));
        EXPECT_TRUE(sameDouble(h.output(TKPatchRoundValue::FlooredValueOutputPortKey).toDouble(), c.floored));
        EXPECT_TRUE(sameDouble(h.output(TKPatchRoundValue::CeiledValueOutputPortKey).toDouble(), c.ceiled));
    }
}

// Keeps two answers apart: whether the patch ran in a frame, and whether that run reported a
// change. The steps build on each other, because each one relies on the input and outputs the
// previous frame left behind.
TEST(TKPatchRoundValue, ExecutesOnlyWhenTheValueChanges)
{
    auto h = TKValuePatchHarness::make<TKPatchRoundValue>();
    h.feed(TKPatchRoundValue::ValueInputPortKey, 1.2);
    h.renderFrame();
    EXPECT_TRUE(h.lastFrameResult());
    // Nothing was fed since the last frame, so the patch is skipped and its output keeps the 1.0
    // from before.
    h.renderFrame();
    EXPECT_FALSE(h.executedInLastFrame());
    EXPECT_EQ(h.output(TKPatchRoundValue::RoundedValueOutputPortKey).toDouble(), 1.0);
    // A new value with the same results: executed, nothing changed.
    h.feed(TKPatchRoundValue::ValueInputPortKey, 1.3);
    // 1.2 and 1.3 both round to 1, floor to 1 and ceil to 2.
    h.renderFrame();
    EXPECT_TRUE(h.executedInLastFrame());
    EXPECT_FALSE(h.lastFrameResult());
    EXPECT_FALSE(h.outputChanged(TKPatchRoundValue::RoundedValueOutputPortKey));
    // NaN is a change once; NaN again is none, in the input and in the outputs.
    h.feed(TKPatchRoundValue::ValueInputPortKey, nan);
    h.renderFrame();
    EXPECT_TRUE(h.lastFrameResult());
    EXPECT_TRUE(h.outputChanged(TKPatchRoundValue::CeiledValueOutputPortKey));
    h.feed(TKPatchRoundValue::ValueInputPortKey, nan);
    h.renderFrame();
    EXPECT_FALSE(h.executedInLastFrame());
    // Forces a run with the input unchanged. Without it the patch would be skipped, as just
    // checked, and the comparison of a NaN output with a new NaN would not be reached.
    h.patch().setNeedsExecution(true);
    h.renderFrame();
    EXPECT_TRUE(h.executedInLastFrame());
    EXPECT_FALSE(h.lastFrameResult());
    EXPECT_FALSE(h.outputChanged(TKPatchRoundValue::CeiledValueOutputPortKey));
}

TEST(TKPatchSplit, ClassAndPorts)
{
    auto h = TKValuePatchHarness::make<TKPatchSplit>();
    EXPECT_EQ(h.patch().patchClass().localizedName, "Split");
    EXPECT_EQ(h.patch().patchClass().localizedDescription,
              "Splits a number by a factor with an optional offset.  This can be useful when a single number needs to "
              "be split into two different values for use in a range.  As an example you can split the Destination "
              "width of 2 into -1 and 1.");
    EXPECT_EQ(h.patch().patchClass().defaultExecutionMode, TKPlugInExecutionMode::kTKPlugInExecutionModeProvider);
    // Asks for another mode on purpose: the patch must go on answering with its provider mode.
    h.patch().setExecutionMode(TKPlugInExecutionMode::kTKPlugInExecutionModeProcessor);
    EXPECT_EQ(h.patch().executionMode(), TKPlugInExecutionMode::kTKPlugInExecutionModeProvider);
    EXPECT_EQ(portKeys(h.patch().inputPorts()), (QStringList{"Value", "Factor", "Offset"}));
    EXPECT_EQ(portKeys(h.patch().outputPorts()), (QStringList{"Lower Value", "Upper Value"}));
    // Each lookup knows only the keys of its own side: "Lower Value" is an output and "Value" an
    // input, so both get null. The Round patch differs, as it answers even an unknown key with a
    // table.
    EXPECT_EQ(h.patch().inputPortAttributes("Lower Value"), nullptr);
    EXPECT_EQ(h.patch().outputPortAttributes("Value"), nullptr);

    // A new patch at its defaults outputs 0 and 0 and reports no change.
    h.renderFrame();
    EXPECT_TRUE(h.executedInLastFrame());
    EXPECT_FALSE(h.lastFrameResult());
    EXPECT_EQ(h.output(TKPatchSplit::LowerValueOutputPortKey).toDouble(), 0.0);
    EXPECT_EQ(h.output(TKPatchSplit::UpperValueOutputPortKey).toDouble(), 0.0);
}

// The outputs are offset - value * factor / 2 and offset + value * factor / 2. For 2, 3 and 10 the
// half width is 3, which gives 7 and 13.
TEST(TKPatchSplit, SplitsAroundTheOffset)
{
    struct Case {
        double value, factor, offset, lower, upper;
    };
    // The outputs are not sorted: a value of -2 puts 1 in the lower and -1 in the upper one.
    // Infinity times a factor of 0 is NaN, which the offset cannot undo, and 1e308 times 10
    // overflows to infinity.
    const Case cases[] = {
        {2, 1, 0, -1, 1},   {2, 3, 10, 7, 13},  {0, 5, 3, 3, 3},      {4, 0, 3, 3, 3},
        {-2, 1, 0, 1, -1},  {inf, 1, 0, -inf, inf}, {inf, 0, 1, nan, nan}, {nan, 1, 0, nan, nan},
        {1e308, 10, 0, -inf, inf},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.value << " " << c.factor << " " << c.offset);
        auto h = TKValuePatchHarness::make<TKPatchSplit>();
        h.setInput(TKPatchSplit::ValueInputPortKey, c.value);
        h.setInput(TKPatchSplit::FactorInputPortKey, c.factor);
        h.setInput(TKPatchSplit::OffsetInputPortKey, c.offset);
        h.renderFrame();
        // The NaN rows need this comparison, since NaN fails an ordinary equality check.
        EXPECT_TRUE(sameDouble(h.output(TKPatchSplit::LowerValueOutputPortKey).toDouble(), c.lower));
        EXPECT_TRUE(sameDouble(h.output(TKPatchSplit::UpperValueOutputPortKey).toDouble(), c.upper));
    }
}

// A provider: executes in every frame; the values of one frame arrive together.
TEST(TKPatchSplit, FollowsItsInputsFrameByFrame)
{
    auto h = TKValuePatchHarness::make<TKPatchSplit>();
    h.feed(TKPatchSplit::ValueInputPortKey, 2.0);
    h.feed(TKPatchSplit::FactorInputPortKey, 1.0);
    h.renderFrame();
    EXPECT_EQ(h.output(TKPatchSplit::LowerValueOutputPortKey).toDouble(), -1.0);
    EXPECT_EQ(h.output(TKPatchSplit::UpperValueOutputPortKey).toDouble(), 1.0);
    // The factor is not fed again and stays 1, so the half width is 2 around an offset of 1: -1
    // and 3. The lower value comes out as before and must not count as changed, although its
    // inputs did.
    h.feed(TKPatchSplit::ValueInputPortKey, 4.0);
    h.feed(TKPatchSplit::OffsetInputPortKey, 1.0);
    h.renderFrame();
    EXPECT_EQ(h.output(TKPatchSplit::LowerValueOutputPortKey).toDouble(), -1.0);
    EXPECT_EQ(h.output(TKPatchSplit::UpperValueOutputPortKey).toDouble(), 3.0);
    EXPECT_FALSE(h.outputChanged(TKPatchSplit::LowerValueOutputPortKey));
    EXPECT_TRUE(h.outputChanged(TKPatchSplit::UpperValueOutputPortKey));
    // With no new input the patch still runs once, but it writes the same two values and so
    // reports no change.
    h.renderFrame();
    EXPECT_EQ(h.lastFrameExecutions().size(), 1u);
    EXPECT_FALSE(h.lastFrameResult());
}

} // namespace
