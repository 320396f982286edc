/*
 * Runs a Pulse patch frame by frame in a harness and compares its Boolean output with the edges of
 * the input signal: mode 0 answers a rise, mode 1 a fall and mode 2 both. An output is read after
 * renderFrame(), which executes the patch with the inputs set before it. The patch remembers the
 * signal of its last execution, so each sequence starts with a harness of its own. The rule itself
 * is also checked directly through the static isPulse().
 */
#include "TKValuePatchTestSupport.h"

#include "Patches/Numeric/TKPatchPulse.h"

#include <gtest/gtest.h>

using namespace tkvaluetest;

namespace {

using C = TKCompositionConstants;

TEST(TKPatchPulseTest, IdentityAndPorts)
{
    auto h = TKValuePatchHarness::make<TKPatchPulse>();
    EXPECT_TRUE(h.importErrors().empty());
    EXPECT_EQ(h.patch().patchClass().localizedName, "Pulse");
    EXPECT_EQ(h.patch().executionMode(), TKPlugInExecutionMode::kTKPlugInExecutionModeProcessor);
    EXPECT_EQ(h.inputKeys(), (QStringList{"Input Signal", "Detection Mode"}));
    EXPECT_EQ(h.outputKeys(), QStringList{"Pulse"});
    // Every output key answers a Boolean table.
    const TKDictionaryPtr any = h.patch().outputPortAttributes("Anything");
    // ASSERT, because the next line dereferences the table.
    ASSERT_TRUE(any);
    EXPECT_EQ(any->value(C::TKPortAttributeTypeKey).toString(), C::TKPortTypeBoolean);
    EXPECT_FALSE(h.patch().inputPortAttributes("Anything"));
}

TEST(TKPatchPulseTest, SignalsAgainstPulsesByMode)
{
    struct Case {
        int64_t mode;
        std::vector<bool> signals;
        std::vector<bool> pulses;
    };
    // Signals and pulses are matched by index, one pair per execution. The signal before the first
    // one counts as false: in mode 0, true then true pulses once, at the start, and in mode 1,
    // true then false pulses at the second.
    const Case cases[] = {
        {0, {false, true, true, false, true}, {false, true, false, false, true}},
        {1, {false, true, true, false, true}, {false, false, false, true, false}},
        {2, {false, true, true, false, true}, {false, true, false, true, true}},
        // A signal already true at the first execution.
        {0, {true, true}, {true, false}},
        {1, {true, false}, {false, true}},
        {2, {true, true}, {true, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        auto h = TKValuePatchHarness::make<TKPatchPulse>();
        h.setInput(TKPatchPulse::DetectionModeInputPortKey, c.mode);
        for (size_t k = 0; k < c.signals.size(); ++k) {
            h.setInput(TKPatchPulse::InputSignalInputPortKey, c.signals[k]);
            h.renderFrame();
            // The patch must execute even when the signal repeats, since that is what takes the
            // pulse back to false after one frame.
            EXPECT_TRUE(h.executedInLastFrame());
            EXPECT_EQ(h.output(TKPatchPulse::PulseOutputPortKey).toBool(), c.pulses[k]) << "execution " << k;
        }
    }
}

TEST(TKPatchPulseTest, ModesOutsideTheMenuAreClamped)
{
    // The arguments are the mode, the last signal and the new one. Mode 5 acts as 2 and answers
    // both edges; mode -1 acts as 0 and answers the rise only.
    EXPECT_TRUE(TKPatchPulse::isPulse(5, false, true));
    EXPECT_TRUE(TKPatchPulse::isPulse(5, true, false));
    EXPECT_TRUE(TKPatchPulse::isPulse(-1, false, true));
    EXPECT_FALSE(TKPatchPulse::isPulse(-1, true, false));
}

TEST(TKPatchPulseTest, ChangingTheModeKeepsTheLastSignal)
{
    auto h = TKValuePatchHarness::make<TKPatchPulse>();
    h.setInput(TKPatchPulse::InputSignalInputPortKey, true);
    h.renderFrame();
    EXPECT_TRUE(h.output(TKPatchPulse::PulseOutputPortKey).toBool());
    // The signal stays true over the change of mode, so there is no fall yet and no pulse. The
    // fall comes with the next frame.
    h.setInput(TKPatchPulse::DetectionModeInputPortKey, 1);
    h.renderFrame();
    EXPECT_FALSE(h.output(TKPatchPulse::PulseOutputPortKey).toBool());
    h.setInput(TKPatchPulse::InputSignalInputPortKey, false);
    h.renderFrame();
    EXPECT_TRUE(h.output(TKPatchPulse::PulseOutputPortKey).toBool());
    EXPECT_TRUE(h.outputChanged(TKPatchPulse::PulseOutputPortKey));
}

} // namespace
