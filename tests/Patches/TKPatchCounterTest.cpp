/*
 * Drives a counter patch through a test harness, frame by frame, and checks that it counts changes
 * of its boolean inputs rather than their levels. Each frame sets the three signals and renders
 * once, then the count is read from the output port. The patch compares a frame with the one
 * before, so the order of frames matters and a held signal must drop before it can rise again.
 * Further tests cover repeated execution, stored settings and the port attributes.
 */
#include "TKValuePatchTestSupport.h"

#include "Patches/Numeric/TKPatchCounter.h"

#include <gtest/gtest.h>

using namespace tkvaluetest;

namespace {

using K = TKPatchCounter;
using C = TKCompositionConstants;

// One frame: the three inputs and the count that should stand after it. Rendering ignores
// expected; only the caller compares it.
struct Signals {
    bool up, down, reset;
    double expected;
};

// Sets all three inputs before the single render, so changes in one row reach the patch together,
// as the cases with simultaneous signals need.
void apply(TKValuePatchHarness& h, const Signals& s)
{
    h.setInput(K::IncreasingSignalInputPortKey, s.up);
    h.setInput(K::DecreasingSignalInputPortKey, s.down);
    h.setInput(K::ResetSignalInputPortKey, s.reset);
    h.renderFrame();
}

double count(const TKValuePatchHarness& h)
{
    return h.output(K::CountOutputPortKey).toDouble();
}

// n rises of the increasing signal, ending with it false.
std::vector<Signals> countTo(int n)
{
    // Two frames per step, since the false frame lets the next true one be a rise. For n = 2 the
    // expected counts run 1, 1, 2, 2; for n = 0 the list is empty.
    std::vector<Signals> frames;
    for (int k = 1; k <= n; ++k) {
        frames.push_back({true, false, false, double(k)});
        frames.push_back({false, false, false, double(k)});
    }
    return frames;
}

TEST(TKPatchCounterTest, IdentityAndPorts)
{
    auto h = TKValuePatchHarness::make<K>();
    EXPECT_TRUE(h.importErrors().empty());
    EXPECT_EQ(h.patch().patchClass().localizedName, "Counter");
    EXPECT_TRUE(h.patch().patchClass().localizedDescription.endsWith("changes from false to true"));
    EXPECT_EQ(h.patch().executionMode(), TKPlugInExecutionMode::kTKPlugInExecutionModeProcessor);
    EXPECT_EQ(h.inputKeys(), (QStringList{"Increasing Signal", "Decreasing Signal", "Reset Signal"}));
    EXPECT_EQ(h.outputKeys(), QStringList{"Count"});
    EXPECT_EQ(h.patch().stateDictionary(), nullptr);
}

TEST(TKPatchCounterTest, SignalsAgainstTheCount)
{
    struct Case {
        const char* name;
        std::vector<Signals> before; // brings the count where the case starts
        std::vector<Signals> frames;
    };
    const Case cases[] = {
        {"rises count, falls do not", {}, {{false, false, false, 0}, {true, false, false, 1}, {false, false, false, 1}, {true, false, false, 2}}},
        {"no count below 0", {}, {{false, true, false, 0}, {false, false, false, 0}, {false, true, false, 0}}},
        {"a decrease at 3", countTo(3), {{false, true, false, 2}}},
        {"with increase held, decrease rising nets 0 and falling adds 1",
         countTo(4), {{true, false, false, 5}, {true, true, false, 5}, {true, false, false, 6}}},
        {"increase and decrease at once cancel", countTo(2), {{true, true, false, 2}}},
        {"from 0, increase and decrease at once stay 0", {}, {{true, true, false, 0}}},
        {"reset and increase at once give 0", countTo(5), {{true, false, true, 0}}},
        {"with reset held a rising increase stays 0; the fall of reset counts the held increase",
         countTo(5), {{false, false, true, 0}, {true, false, true, 0}, {true, false, false, 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new harness per case, so neither the count nor the last signals carry over.
        auto h = TKValuePatchHarness::make<K>();
        for (const Signals& s : c.before)
            apply(h, s);
        for (const Signals& s : c.frames) {
            apply(h, s);
            // On failure the signals print as digits: 110 means up and down set, reset clear.
            EXPECT_EQ(count(h), s.expected) << s.up << s.down << s.reset;
        }
    }
}

TEST(TKPatchCounterTest, ExecutingAgainWithTheSameSignalsChangesNothing)
{
    auto h = TKValuePatchHarness::make<K>();
    h.renderFrame();
    EXPECT_TRUE(h.executedInLastFrame());
    EXPECT_FALSE(h.lastFrameResult()); // 0, as it was
    apply(h, {true, false, false, 1});
    EXPECT_TRUE(h.lastFrameResult());
    // Forces a run with unchanged inputs, so the false result below comes from an unchanged count
    // and not from a skipped execution.
    h.patch().setNeedsExecution(true);
    h.renderFrame();
    EXPECT_TRUE(h.executedInLastFrame());
    EXPECT_FALSE(h.lastFrameResult());
    EXPECT_EQ(count(h), 1.0);
}

TEST(TKPatchCounterTest, ReadFromAFileCountsFromZero)
{
    // A stored count of 7 must be ignored: the first frame gives 0, or 1 when the stored
    // increasing signal is already true, which counts as a rise.
    auto stored = TKDictionary::make({{"Count", TKValue(TKDictionary::make({{C::TKPortValue, 7}}))}});
    for (const bool up : {false, true}) {
        TKDictionaryPtr settings = storedInputs({{K::IncreasingSignalInputPortKey, up}});
        settings->insert("outputPortStates", TKValue(stored));
        auto h = TKValuePatchHarness::make<K>(settings);
        h.renderFrame();
        EXPECT_EQ(count(h), up ? 1.0 : 0.0);
    }
}

TEST(TKPatchCounterTest, CountDefaultFollowsTheCount)
{
    auto h = TKValuePatchHarness::make<K>();
    for (const Signals& s : countTo(3))
        apply(h, s);
    const TKDictionaryPtr attributes = h.patch().outputPortAttributes(K::CountOutputPortKey);
    EXPECT_EQ(attributes->value(C::TKPortAttributeDefaultValueKey).toInt64(), 3);
    EXPECT_FALSE(h.patch().outputPortAttributes("Other"));
}

} // namespace
