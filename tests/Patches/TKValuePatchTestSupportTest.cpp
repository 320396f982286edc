// The value patch harness itself, driving the wave generator.

#include "TKValuePatchTestSupport.h"

#include "Patches/Numeric/TKPatchLFO.h"
#include "TKPatchIterator.h"

#include <gtest/gtest.h>

using namespace tkvaluetest;

namespace {

using L = TKPatchLFO;

// Covers the harness's main path: a source feeds an input, a frame plays, and the output, the
// change flag and the execution log are then compared. Amplitude stays fed with 0 throughout, so
// the output is the offset alone.
TEST(TKValuePatchHarness, DrivesAPatchThroughFramesSourcesAndProbe)
{
    auto h = TKValuePatchHarness::make<TKPatchLFO>();
    EXPECT_TRUE(h.importErrors().empty());
    ASSERT_EQ(h.patch().owner(), h.root());

    // A connected amplitude of 0 leaves the offset; the provider executes once per frame.
    h.feed(L::AmplitudeInputPortKey, 0.0);
    // The first frame marks every patch for execution, and connecting the probe counts as a
    // change, so both flags are expected true here.
    h.renderFrame();
    EXPECT_EQ(h.lastFrameTime(), 0.0);
    EXPECT_EQ(h.output(L::ValueOutputPortKey).toDouble(), 0.5);
    EXPECT_TRUE(h.outputChanged(L::ValueOutputPortKey));
    EXPECT_TRUE(h.lastFrameResult());
    // The patch executes again but its value stays 0.5, so the result and the change flag turn
    // false. The logs still grow, to two executions and two probe records.
    h.renderFrame();
    EXPECT_EQ(h.lastFrameExecutions().size(), 1u);
    EXPECT_FALSE(h.lastFrameResult());
    EXPECT_FALSE(h.outputChanged(L::ValueOutputPortKey));
    EXPECT_EQ(h.executions().size(), 2u);
    ASSERT_EQ(h.probeRecords().size(), 2u);
    EXPECT_EQ(h.probeRecords().back().values.at(L::ValueOutputPortKey).toDouble(), 0.5);

    // A generic source hands its value over unconverted: the index input clamps it.
    h.feed(L::TypeInputPortKey, TKValue(9), TKCompositionConstants::TKPortTypeGeneric);
    // The fed value arrives only with a frame, so the clamp from 9 to 7 can be read only after
    // this call.
    h.renderFrame();
    EXPECT_EQ(h.patch().getValueForInputKey(L::TypeInputPortKey).toInt64(), 7);
    // Set directly, an input counts as changed once.
    EXPECT_TRUE(h.setInput(L::OffsetInputPortKey, 2.0));
    h.renderFrame();
    EXPECT_TRUE(h.outputChanged(L::ValueOutputPortKey));
}

TEST(TKValuePatchHarness, SettingsImportErrorsAndRoundTrip)
{
    // One key exists on the patch and one does not. The unknown key must yield a single report and
    // still let the period be set to 2.0.
    TKDictionaryPtr settings = storedInputs({{L::PeriodInputPortKey, 2.0}, {QStringLiteral("Nope"), 1}});
    // With this setting the patch gets a time input port, checked here and again after the round
    // trip.
    settings->insert(TKCompositionConstants::TKCompositionPatchTimebaseKey, QStringLiteral("external"));
    auto h = TKValuePatchHarness::make<TKPatchLFO>(settings);
    EXPECT_EQ(h.importErrors(),
              (std::vector<ImportReport>{{TKImportErrorType::missingPort,
                                          "Can't find input port Nope at teskComposer.patch.lfo to set it up with data."}}));
    EXPECT_EQ(h.patch().getValueForInputKey(L::PeriodInputPortKey).toDouble(), 2.0);
    EXPECT_TRUE(h.patch().inputPortsByKey().count(TKPatch::TimeInputPortKey));

    // The record is written from the patch itself, which has no port Nope, so reading it back
    // reports no error.
    auto again = h.reread();
    EXPECT_TRUE(again.importErrors().empty());
    EXPECT_EQ(again.patch().id(), h.patch().id());
    EXPECT_EQ(again.patch().getValueForInputKey(L::PeriodInputPortKey).toDouble(), 2.0);
    EXPECT_TRUE(again.patch().inputPortsByKey().count(TKPatch::TimeInputPortKey));
}

TEST(TKValuePatchHarness, InsideAnIteratorEveryPassIsSeen)
{
    auto h = TKValuePatchHarness::make<TKPatchLFO>(nullptr, {TKPatchIterator::patchTypeIdentifier()});
    ASSERT_EQ(h.containers().size(), 1u);
    EXPECT_EQ(h.patch().owner(), h.containers().front());
    // A count of 3 makes one rendered frame run the patch as iterations 0, 1 and 2.
    h.containers().front()->setValueForInputKey(3, TKPatchIterator::CountInputPortKey);
    h.renderFrame();
    std::vector<int64_t> iterations;
    for (const Execution& execution : h.lastFrameExecutions())
        iterations.push_back(execution.iteration);
    EXPECT_EQ(iterations, (std::vector<int64_t>{0, 1, 2}));
    // The probe sits beside the patch inside the iterator, so it records once per pass, not once
    // per frame.
    EXPECT_EQ(h.lastFrameProbeRecords().size(), 3u);
}

} // namespace
