/*
 * Drives the Patch Time and Interpolation patches through a harness that renders frames at chosen
 * times and reads the output ports back. Inputs set before the first frame belong to the run that
 * begins there; a changed input afterwards begins a new run, so the order of setting and rendering
 * decides each expected value. The later tests switch Interpolation between its own time and an
 * external one, which adds or removes a Time input, and check that ports, connections and stored
 * values survive the switch and a save. Each test builds its own harness, so no state passes
 * between them.
 */
#include "TKValuePatchTestSupport.h"

#include "Patches/Numeric/TKPatchInterpolation.h"
#include "Patches/Numeric/TKPatchTime.h"
#include "TKConnection.h"

#include <gtest/gtest.h>

using namespace tkvaluetest;

namespace {

using C = TKCompositionConstants;

TKDictionaryPtr timebaseSettings(const QString& timebase)
{
    // Holds the time base and nothing else, so a patch made from it has its default input values.
    return TKDictionary::make({{C::TKCompositionPatchTimebaseKey, timebase}});
}

double interpolationResult(const TKValuePatchHarness& h)
{
    return h.output(TKPatchInterpolation::ResultOutputPortKey).toDouble();
}

TEST(TKPatchTimeTest, OutputsTheTimeItIsRenderedAt)
{
    auto h = TKValuePatchHarness::make<TKPatchTime>();
    EXPECT_TRUE(h.importErrors().empty());
    EXPECT_EQ(h.patch().patchClass().localizedName, "Patch Time");
    EXPECT_EQ(h.patch().patchClass().localizedDescription,
              "This patch simply outputs the time it receives from TeskComposer as a number.");
    EXPECT_EQ(h.patch().executionMode(), TKPlugInExecutionMode::kTKPlugInExecutionModeProvider);
    EXPECT_EQ(h.patch().timeMode(), TKPlugInTimeMode::kTKPlugInTimeModeTimeBase);
    EXPECT_TRUE(h.patch().inputPorts().empty());

    // The value goes from its initial state to 2.5, which is why this frame reports a change and
    // the repeat below does not.
    h.renderFrame(2.5);
    EXPECT_EQ(h.output(TKPatchTime::TimeOutputPortKey).toDouble(), 2.5);
    EXPECT_TRUE(h.lastFrameResult());
    // A second iteration at the same time writes the same value: no change.
    h.renderFrame(2.5, 1);
    EXPECT_TRUE(h.executedInLastFrame());
    EXPECT_FALSE(h.lastFrameResult());
}

TEST(TKPatchTimeTest, ExternalTimebaseOutputsItsTimeInput)
{
    auto h = TKValuePatchHarness::make<TKPatchTime>(timebaseSettings("external"));
    EXPECT_EQ(h.inputKeys(), QStringList{"Time"});
    h.feed(TKPatch::TimeInputPortKey, 7.25);
    // The frame time of 100 must not show up in the output: with an external time base only the
    // Time input counts.
    h.renderFrame(100.0);
    EXPECT_EQ(h.output(TKPatchTime::TimeOutputPortKey).toDouble(), 7.25);
    // Negative times pass through without being clamped to zero.
    h.feed(TKPatch::TimeInputPortKey, -3.0);
    h.renderFrame();
    EXPECT_EQ(h.output(TKPatchTime::TimeOutputPortKey).toDouble(), -3.0);
}

TEST(TKPatchInterpolationTest, IdentityAndPorts)
{
    auto h = TKValuePatchHarness::make<TKPatchInterpolation>();
    EXPECT_TRUE(h.importErrors().empty());
    EXPECT_EQ(h.patch().patchClass().localizedName, "Interpolation");
    EXPECT_EQ(h.patch().patchClass().localizedDescription, "This patch interpolates between two numerical values over time.");
    EXPECT_EQ(h.patch().executionMode(), TKPlugInExecutionMode::kTKPlugInExecutionModeProvider);
    EXPECT_EQ(h.patch().timeMode(), TKPlugInTimeMode::kTKPlugInTimeModeNone);
    EXPECT_EQ(h.patchAs<TKPatchInterpolation>().timeBase(), 0);
    // The order is compared too, not just the set of keys.
    EXPECT_EQ(h.inputKeys(),
              (QStringList{"Start Value", "End Value", "Duration", "Tension", "Repeat Mode", "Interpolation"}));
    const TKDictionaryPtr tension = h.patch().inputPortAttributes(TKPatchInterpolation::TensionInputPortKey);
    EXPECT_EQ(tension->value(C::TKPortAttributeMinimumValueKey).toDouble(), -1.0);
    EXPECT_EQ(tension->value(C::TKPortAttributeMaximumValueKey).toDouble(), 1.0);
    const TKDictionaryPtr curves = h.patch().inputPortAttributes(TKPatchInterpolation::InterpolationTypeInputPortKey);
    const TKArrayPtr items = curves->value(C::TKPortAttributeMenuItemsKey).array();
    // The size is asserted before items 9 and 12 are read, so a shorter menu ends the test here
    // instead of indexing past its end.
    ASSERT_EQ(items->size(), 13u);
    EXPECT_EQ((*items)[9].toString(), "Exponential In Out");
    EXPECT_EQ((*items)[12].toString(), "Sinusodal In Out");
    // Index inputs keep to their menus.
    h.setInput(TKPatchInterpolation::RepeatModeInputPortKey, 9);
    // The modes run from 0 to 3, so 9 is stored as 3, the last of them.
    EXPECT_EQ(h.patch().getValueForInputKey(TKPatchInterpolation::RepeatModeInputPortKey).toInt64(), 3);
    // With the default time base there is no Time port, hence no attributes for it.
    EXPECT_FALSE(h.patch().inputPortAttributes("Time"));
}

// One run: the inputs set before the first frame at time 10 (where the run begins), then a frame
// dt later.
TEST(TKPatchInterpolationTest, RepeatModesDurationsAndTimes)
{
    struct Case {
        const char* name;
        int64_t repeatMode;
        double duration;
        // Counted from the first frame at time 10, not from zero; negative values ask for a time
        // before the run began.
        double dt;
        double expected;
        // With these defaults and curve 0 the result is simply the fraction of the run covered,
        // such as 0.5 half way.
        double start = 0.0, end = 1.0;
        int64_t curve = 0;
    };
    // Neither value is 0 or 1, so a row that expects the start or the end cannot be met by a bare
    // fraction or an untouched output.
    const double start = 2.0, end = 5.0;
    // The phase is dt / duration. Loop keeps its fraction: 3 / 2 = 1.5 gives 0.5. Mirrored runs
    // back between 1 and 2, so 1.5 gives 2 - 1.5 = 0.5, and sets out again after 2, so 2.25 gives
    // 0.25. Mirrored once stays at the start from 2 on. A zero duration or a time before the run
    // gives the start value in all four modes. A time of 1e300 is a whole number in double
    // precision, so its lap fraction is 0. Quadratic In squares the fraction: 0.5 becomes 0.25.
    const Case cases[] = {
        {"None at the start", 0, 1, 0, 0},
        {"None half way", 0, 1, 0.5, 0.5},
        {"None at the end", 0, 1, 1, 1},
        {"None holds the end", 0, 1, 7, 1},
        {"Loop wraps to the start", 1, 2, 2, 0},
        {"Loop half way", 1, 2, 1, 0.5},
        {"Loop second lap", 1, 2, 3, 0.5},
        {"Mirrored half way back", 2, 1, 1.5, 0.5},
        {"Mirrored back at the start", 2, 1, 2, 0},
        {"Mirrored third lap", 2, 1, 2.25, 0.25},
        {"Mirrored once at exactly 2d", 3, 1, 2, 0},
        {"Mirrored once after", 3, 1, 2.5, 0},
        {"Mirrored once on the way back", 3, 1, 1.5, 0.5},
        {"Duration 0, None", 0, 0, 0.5, start, start, end},
        {"Duration 0, Loop", 1, 0, 0.5, start, start, end},
        {"Duration 0, Mirrored", 2, 0, 0.5, start, start, end},
        {"Duration 0, Mirrored once", 3, 0, 0.5, start, start, end},
        {"Negative duration, None", 0, -1, 0.5, start, start, end},
        {"Negative duration, Loop", 1, -1, 0.5, start, start, end},
        {"Negative duration, Mirrored", 2, -1, 0.5, end, start, end},
        {"Negative duration, Mirrored once", 3, -1, 0.5, start, start, end},
        {"Before the start, None", 0, 1, -5, start, start, end},
        {"Before the start, Loop", 1, 1, -5.5, start, start, end},
        {"Before the start, Mirrored", 2, 1, -5.5, start, start, end},
        {"Before the start, Mirrored once", 3, 1, -0.5, start, start, end},
        {"Single precision end", 0, 1, 1, 0.30000001192092896, 0.0, 0.3},
        {"Quadratic In", 0, 1, 0.5, 0.25, 0, 1, 1},
        {"Cubic Out past the end", 0, 1, 3, end, start, end, 5},
        {"Huge time", 1, 1, 1e300, 0, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto h = TKValuePatchHarness::make<TKPatchInterpolation>();
        // All inputs go in before the first frame, since setting one later would move the start of
        // the run away from time 10.
        h.setInput(TKPatchInterpolation::StartValueInputPortKey, c.start);
        h.setInput(TKPatchInterpolation::EndValueInputPortKey, c.end);
        h.setInput(TKPatchInterpolation::DurationInputPortKey, c.duration);
        h.setInput(TKPatchInterpolation::RepeatModeInputPortKey, c.repeatMode);
        h.setInput(TKPatchInterpolation::InterpolationTypeInputPortKey, c.curve);
        // The run begins at this frame. A start other than zero shows that the patch measures
        // elapsed time and not the frame time itself.
        h.renderFrame(10.0);
        // A negative duration mirrors to a phase of at least 2 from the start on.
        const bool mirroredBack = c.repeatMode == 2 && c.duration < 0;
        // The result has single precision, as the 0.3 row shows, so the expected value is rounded
        // the same way before the exact comparison.
        EXPECT_EQ(interpolationResult(h), double(float(mirroredBack ? c.end : c.start)));
        // Iteration 1 sets this frame apart from the first even when dt is 0. The small dt values
        // are binary fractions, so 10 + dt loses nothing and the results can be compared for
        // equality; a dt such as 0.1 would be rounded.
        h.renderFrame(10.0 + c.dt, 1);
        EXPECT_EQ(interpolationResult(h), c.expected);
    }
}

TEST(TKPatchInterpolationTest, DefaultsRunOnceAndHold)
{
    auto h = TKValuePatchHarness::make<TKPatchInterpolation>();
    // The run begins at 3.0 and by default goes from 0 to 1 in one second: 3.5 is half way, 4.0 is
    // the end, and later frames hold 1.
    const std::pair<double, double> frames[] = {{3.0, 0.0}, {3.5, 0.5}, {4.0, 1.0}, {9.0, 1.0}, {20.0, 1.0}};
    for (const auto& [t, expected] : frames) {
        h.renderFrame(t);
        EXPECT_EQ(interpolationResult(h), expected) << t;
    }
    // The frames at 9.0 and 20.0 both give 1.0, so the last one changes nothing.
    EXPECT_FALSE(h.lastFrameResult());
    // The time restarting leaves the run's start where it was.
    h.renderFrame(0.0);
    EXPECT_EQ(interpolationResult(h), 0.0);
    h.renderFrame(3.25);
    EXPECT_EQ(interpolationResult(h), 0.25);
}

TEST(TKPatchInterpolationTest, AnyInputChangeRestartsTheRun)
{
    struct Change {
        const char* key;
        TKValue value;
    };
    // None of these touches Start Value, so a restarted run reads exactly 0.0. Each value has to
    // differ from the input's default, or there would be no change to react to.
    const Change changes[] = {{"Tension", 0.5}, {"Duration", 2.0}, {"End Value", 3.0}, {"Interpolation", 4}, {"Repeat Mode", 1}};
    for (const Change& change : changes) {
        SCOPED_TRACE(change.key);
        auto h = TKValuePatchHarness::make<TKPatchInterpolation>();
        h.renderFrame(1.0);
        h.renderFrame(1.6);
        // Makes sure the run was under way; otherwise the 0.0 below would prove nothing.
        EXPECT_NE(interpolationResult(h), 0.0);
        h.feed(change.key, change.value);
        // Without a restart this frame would be 0.7 seconds into the run: 0.7 after the Tension
        // change, 0.35 with a duration of 2, 2.1 with an end of 3. A restarted run has covered no
        // time yet and gives 0.0.
        h.renderFrame(1.7);
        EXPECT_EQ(interpolationResult(h), 0.0);
    }
    // Tension has no other effect on the curve.
    auto h = TKValuePatchHarness::make<TKPatchInterpolation>();
    // Set before the first frame, so it restarts nothing; half way is still 0.5 even at the lowest
    // tension.
    h.setInput(TKPatchInterpolation::TensionInputPortKey, -1.0);
    h.renderFrame(1.0);
    h.renderFrame(1.5);
    EXPECT_EQ(interpolationResult(h), 0.5);
}

TEST(TKPatchInterpolationTest, ExternalTimeBaseAddsTimeFirstAndKeepsTheResultPort)
{
    auto h = TKValuePatchHarness::make<TKPatchInterpolation>();
    h.renderFrame(1.0);
    TKPatchInterpolation& interpolation = h.patchAs<TKPatchInterpolation>();
    // The port object itself is kept, so the comparisons below notice a Result port that was
    // rebuilt under the same key.
    const TKPortPtr resultPort = h.patch().outputPortsByKey().at(TKPatchInterpolation::ResultOutputPortKey);
    const size_t connections = h.root()->connections().size();

    interpolation.setTimeBase(1);
    EXPECT_EQ(h.patch().timeMode(), TKPlugInTimeMode::kTKPlugInTimeModeTimeBase);
    EXPECT_EQ(h.patch().timebaseMode(), TKPlugInTimebaseMode::kTKPlugInTimebaseModeExternal);
    EXPECT_EQ(h.inputKeys(), (QStringList{"Time", "Start Value", "End Value", "Duration", "Tension",
                                                 "Repeat Mode", "Interpolation"}));
    EXPECT_EQ(h.patch().outputPortsByKey().at(TKPatchInterpolation::ResultOutputPortKey), resultPort);
    EXPECT_EQ(h.patch().outputPorts(), std::vector<TKPortPtr>{resultPort});
    EXPECT_EQ(h.root()->connections().size(), connections); // the probe still reads Result

    // Unconnected, the time stands still; fed, the run follows it.
    h.renderFrame(5.0);
    // Which value it stands at is left open; the test only asks that a later frame time does not
    // move it.
    const double standing = interpolationResult(h);
    h.renderFrame(6.0);
    EXPECT_EQ(interpolationResult(h), standing);
    h.feed(TKPatch::TimeInputPortKey, 0.25);
    // This change restarts the run, so the next frame makes the fed time 0.25 its start.
    h.setInput(TKPatchInterpolation::DurationInputPortKey, 2.0);
    h.renderFrame();
    EXPECT_EQ(interpolationResult(h), 0.0);
    // A new Time value moves the run without restarting it: (1.25 - 0.25) / 2 = 0.5.
    h.feed(TKPatch::TimeInputPortKey, 1.25);
    h.renderFrame();
    EXPECT_EQ(interpolationResult(h), 0.5);
    // The probe received the value through the connection made before the switch, so that
    // connection still carries data and is not merely listed.
    EXPECT_EQ(h.probeRecords().back().values.at(TKPatchInterpolation::ResultOutputPortKey).toDouble(), 0.5);

    // Going back removes the Time input again and leaves the same Result port in place.
    interpolation.setTimeBase(0);
    EXPECT_EQ(h.patch().timeMode(), TKPlugInTimeMode::kTKPlugInTimeModeNone);
    EXPECT_EQ(h.patch().timebaseMode(), TKPlugInTimebaseMode::kTKPlugInTimebaseModeLocal);
    EXPECT_EQ(h.inputKeys().first(), "Start Value");
    EXPECT_FALSE(h.patch().inputPortsByKey().count(TKPatch::TimeInputPortKey));
    EXPECT_EQ(h.patch().outputPortsByKey().at(TKPatchInterpolation::ResultOutputPortKey), resultPort);
}

TEST(TKPatchInterpolationTest, TimebaseStringOfTheRecord)
{
    struct Case {
        const char* timebase; // none: no key
        int64_t expected;
    };
    // A parent time base follows the container's time: only an external one has a "Time" input.
    const Case cases[] = {{"parent", 0}, {"local", 0}, {"external", 1}, {"unknown", 0}, {nullptr, 0}};
    // The expected time base is 0 or 1, so it also serves as the number of Time inputs.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.timebase ? c.timebase : "none");
        auto h = TKValuePatchHarness::make<TKPatchInterpolation>(c.timebase ? timebaseSettings(c.timebase) : nullptr);
        EXPECT_TRUE(h.importErrors().empty());
        EXPECT_EQ(h.patchAs<TKPatchInterpolation>().timeBase(), c.expected);
        EXPECT_EQ(h.patch().inputPortsByKey().count(TKPatch::TimeInputPortKey), size_t(c.expected));
    }
    // The settings writer's own entry is not read.
    auto h = TKValuePatchHarness::make<TKPatchInterpolation>(TKDictionary::make({{TKPatchInterpolation::TimeBaseKey, 1}}));
    // The entry asks for 1, yet the patch stays at 0: only the timebase string selects the time
    // base on reading.
    EXPECT_EQ(h.patchAs<TKPatchInterpolation>().timeBase(), 0);

    // On its parent's time the patch moves as frames are rendered.
    auto parent = TKValuePatchHarness::make<TKPatchInterpolation>(timebaseSettings("parent"));
    parent.renderFrame(0.0);
    EXPECT_NEAR(interpolationResult(parent), 0.0, 1e-6);
    parent.renderFrame(0.5);
    EXPECT_NEAR(interpolationResult(parent), 0.5, 1e-6);
}

TEST(TKPatchInterpolationTest, StoredTimeValueIsRestored)
{
    TKDictionaryPtr settings = storedInputs({{TKPatch::TimeInputPortKey, 3.5}, {TKPatchInterpolation::DurationInputPortKey, 7.0}});
    // Without this the patch would have no Time input to take the stored 3.5.
    settings->insert(C::TKCompositionPatchTimebaseKey, "external");
    auto h = TKValuePatchHarness::make<TKPatchInterpolation>(settings);
    EXPECT_TRUE(h.importErrors().empty());
    EXPECT_EQ(h.patchAs<TKPatchInterpolation>().timeBase(), 1);
    EXPECT_EQ(h.patch().timebaseMode(), TKPlugInTimebaseMode::kTKPlugInTimebaseModeExternal);
    EXPECT_EQ(h.patch().getValueForInputKey(TKPatch::TimeInputPortKey).toDouble(), 3.5);
    EXPECT_EQ(h.patch().getValueForInputKey(TKPatchInterpolation::DurationInputPortKey).toDouble(), 7.0);
}

TEST(TKPatchInterpolationTest, SavedAndReopenedKeepsTheTimeBaseAndTime)
{
    auto h = TKValuePatchHarness::make<TKPatchInterpolation>();
    // Has to come before the Time value is set, because the switch is what creates that port.
    h.patchAs<TKPatchInterpolation>().setTimeBase(1);
    h.setInput(TKPatch::TimeInputPortKey, 3.5);
    h.setInput(TKPatchInterpolation::EndValueInputPortKey, 8.0);
    EXPECT_EQ(h.patch().stateDictionary()->value(TKPatchInterpolation::TimeBaseKey).toInt64(), 1);

    auto again = h.reread();
    EXPECT_TRUE(again.importErrors().empty());
    EXPECT_EQ(again.patchAs<TKPatchInterpolation>().timeBase(), 1);
    EXPECT_EQ(again.patch().getValueForInputKey(TKPatch::TimeInputPortKey).toDouble(), 3.5);
    EXPECT_EQ(again.patch().getValueForInputKey(TKPatchInterpolation::EndValueInputPortKey).toDouble(), 8.0);
    again.renderFrame(50.0);
    // The frame time and the time the patch runs at differ here: the frame is at 50, but the
    // execution uses the restored Time value of 3.5, with nothing connected to the input.
    EXPECT_EQ(again.patch().lastRenderTime(), 50.0);
    EXPECT_EQ(again.executions().back().time, 3.5);

    // Local stays local.
    auto local = TKValuePatchHarness::make<TKPatchInterpolation>().reread();
    EXPECT_EQ(local.patchAs<TKPatchInterpolation>().timeBase(), 0);
    EXPECT_FALSE(local.patch().inputPortsByKey().count(TKPatch::TimeInputPortKey));
}

} // namespace
