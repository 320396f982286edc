// The Timeline patch: its curves on its outputs, its ports, its settings and their file form.

#include "TKTimelineTestSupport.h"
#include "TKValuePatchTestSupport.h"

#include "Patches/Numeric/TKPatchLFO.h"
#include "Patches/Render/TKPatchMacro.h"
#include "Patches/Timeline/TKPatchTimeline.h"
#include "TKComposition.h"
#include "TKConnection.h"
#include "TKPortNumber.h"
#include "TKPropertyList.h"
#include "TKRecordWriter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <functional>
#include <limits>
#include <random>
#include <string>

using namespace tktimelinetest;
using namespace tkvaluetest;

namespace {

using TimelinePatch = TKPatchTimeline;
using C = TKCompositionConstants;

// The curves sit two levels down: the settings hold a dictionary under the attributes key, and
// that dictionary holds the array. The time base goes beside it at the top level, and without an
// argument its key is absent rather than zero.
TKDictionaryPtr settingsWithCurves(const TKArrayPtr& curves, std::optional<TKValue> timeBase = std::nullopt)
{
    auto settings = TKDictionary::make({{Timelines::patchAttributesTimelinesKey,
                                         TKValue(TKDictionary::make({{Timelines::timelinesKey, TKValue(curves)}}))}});
    if (timeBase)
        settings->insert(C::TKCompositionPatchTimebaseKey, *timeBase);
    return settings;
}

// Each key frame gets an anchor and no control points, so reading has to manage without them. A
// single pair such as {0, 1} gives a curve that is 1 at every time, which is what threeCurves
// relies on.
TKValue curveRecord(const QString& name, std::initializer_list<std::pair<double, double>> anchors)
{
    auto keyFrames = std::make_shared<TKArray>();
    for (const auto& [time, value] : anchors) {
        keyFrames->push_back(TKDictionary::make({{Timelines::keyFramesAnchorKey,
                                                  TKDictionary::make({{Timelines::keyFramesVectorTime, time},
                                                                      {Timelines::keyFramesVectorValue, value}})}}));
    }
    return TKValue(TKDictionary::make({{Timelines::portDisplayNameKey, name}, {Timelines::keyFramesKey, TKValue(keyFrames)}}));
}

// Three curves, Output 1 to 3, each constant at its number.
TKDictionaryPtr threeCurves()
{
    return settingsWithCurves(TKMakeArray({curveRecord("one", {{0, 1}}), curveRecord("two", {{0, 2}}), curveRecord("three", {{0, 3}})}));
}

TEST(TKPatchTimeline, ClassIdentity)
{
    auto h = TKValuePatchHarness::make<TimelinePatch>();
    const TKPatchClass& record = h.patch().patchClass();
    EXPECT_EQ(record.patchTypeIdentifier, "teskComposer.patch.timeline");
    EXPECT_EQ(record.localizedName, "Timeline");
    EXPECT_EQ(record.localizedDescription,
              "This patch allows you to define an arbitrary set of curves that are evaluated at a given time.");
    EXPECT_EQ(h.patch().executionMode(), TKPlugInExecutionMode::kTKPlugInExecutionModeProcessor);
    // The setter must not win here: after None is asked for, the patch still reports the time base
    // mode.
    h.patch().setTimeMode(TKPlugInTimeMode::kTKPlugInTimeModeNone);
    EXPECT_EQ(h.patch().timeMode(), TKPlugInTimeMode::kTKPlugInTimeModeTimeBase);
    EXPECT_EQ(TimelinePatch::portKeyForOutputIndex(12), "Output 12");
    EXPECT_TRUE(h.importErrors().empty());
    drain();
}

TEST(TKPatchTimeline, NewPatchEasesFromZeroToOne)
{
    auto h = TKValuePatchHarness::make<TimelinePatch>();
    EXPECT_TRUE(h.patch().inputPorts().empty());
    ASSERT_EQ(portKeys(h.patch().outputPorts()), QStringList{"Output 1"});
    EXPECT_EQ(h.patch().outputPorts()[0]->displayName(), "Timeline");
    const TimelinePtr curve = h.patchAs<TimelinePatch>().timelinesTestStore()->timelineAt(0);
    EXPECT_TRUE(curve->visible());
    EXPECT_EQ(curve->color(), TKColor(0, 0, 1, 1));

    // Times before the first anchor hold its value and times after the last hold the last. Between
    // them the parameter is solved numerically: near 0.202 the time is 0.25 and the value about
    // 0.106. The comparison is exact, so the solver's own rounding is part of the expectation: the
    // ideal curve gives 0.5 at 0.5, the patch 0.49926757835783064.
    const std::pair<double, double> frames[] = {
        {-0.5, 0}, {0, 0}, {0.25, 0.10559870186261833}, {0.5, 0.49926757835783064}, {0.75, 0.8944012981373817}, {1, 1}, {7, 1},
    };
    for (const auto& [time, value] : frames) {
        h.renderFrame(time);
        EXPECT_TRUE(h.executedInLastFrame()) << "a frame at another time executes the patch";
        EXPECT_EQ(h.output("Output 1").toDouble(), value) << "at " << time;
    }
    // The loop ended at time 7, so this frame repeats both the time and the curve, and the patch
    // must not execute again.
    h.renderFrame(7);
    EXPECT_FALSE(h.executedInLastFrame()) << "nothing changed";
    drain();
}

// Control points are offsets from their anchor, not positions: a left time of -0.5 on an anchor at
// 1 lies at time 0.5. The expected value is compared without tolerance.
struct CurveCase {
    const char* name;
    std::vector<std::array<double, 6>> keyFrames; // anchor time, value, left time, value, right time, value
    double time;
    double expected;
};

TEST(TKPatchTimeline, CurveValues)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // With both controls on their anchors the segment is a straight line, so the ideal result at
    // 0.25 is 0.25. The expected 0.2504068154376 is where the bisection stops, and a finer or
    // coarser search would change it. The rows with one key frame or none never reach that search.
    const CurveCase cases[] = {
        {"collapsed controls: the bisection's resolution", {{0, 0, 0, 0, 0, 0}, {1, 1, 0, 0, 0, 0}}, 0.25, 0.2504068154376},
        {"one key frame, before", {{2, 5, 0, 0, 0, 0}}, -10, 5},
        {"one key frame, on", {{2, 5, 0, 0, 0, 0}}, 2, 5},
        {"one key frame, after", {{2, 5, 0, 0, 0, 0}}, 10, 5},
        {"no key frames", {}, 1, 0},
        {"at an anchor's exact time", {{0, 0, 0, 0, 0.5, 0}, {1, 3, -0.5, 0, 0, 0}, {2, 7, 0, 0, 0, 0}}, 1, 3},
        {"after the last anchor", {{0, 0, 0, 0, 0.5, 0}, {1, 3, -0.5, 0, 0, 0}}, 1.5, 3},
        {"NaN time: the last anchor", {{0, 1, 0, 0, 0, 0}, {1, 4, 0, 0, 0, 0}}, nan, 4},
    };
    for (const CurveCase& cc : cases) {
        SCOPED_TRACE(cc.name);
        drain();
        const TimelinePtr timeline = Timeline::make();
        std::vector<KeyFramePtr> keyFrames;
        for (const auto& k : cc.keyFrames) {
            const KeyFramePtr keyFrame = KeyFrame::make(timeline);
            keyFrame->anchor()->setTime(k[0]);
            keyFrame->anchor()->setValue(k[1]);
            keyFrame->leftControl()->setTime(k[2]);
            keyFrame->leftControl()->setValue(k[3]);
            keyFrame->rightControl()->setTime(k[4]);
            keyFrame->rightControl()->setValue(k[5]);
            keyFrames.push_back(keyFrame);
        }
        timeline->addKeyFrames(keyFrames);
        // The exact comparison also fixes the two fallbacks: an empty list gives 0, and a NaN time
        // gives the last anchor's value, because it compares equal to and less than nothing.
        EXPECT_EQ(TimelinePatch::valueOfKeyFrames(timeline->keyFramesArray(), cc.time), cc.expected);
        drain();
    }

    // A curve whose anchors are not numbers still gives numbers.
    TKTimelineTestCurve c({0, 1, 2});
    // One anchor keeps a number and the next loses its time, so the times tried fall before,
    // between and after such anchors. Only the absence of NaN is checked, not which value comes
    // back.
    c.anchor(1)->setValue(5);
    c.anchor(2)->setTime(nan);
    c.settle();
    for (const double t : {-1.0, 0.5, 1.5, 3.0, nan})
        EXPECT_FALSE(std::isnan(TimelinePatch::valueOfKeyFrames(c.timeline->keyFramesArray(), t))) << t;
}

// The value as the patch found it by walking every key frame: the reference for the search.
double linearValue(const std::vector<KeyFramePtr>& keyFrames, double t)
{
    // Starts at 0 for an empty list and then follows the anchors, so when no comparison below
    // succeeds, for a time past the end or a NaN time, the last anchor's value is returned.
    double last = 0.0;
    for (size_t j = 0; j < keyFrames.size(); ++j) {
        const TimeValue& anchor = *keyFrames[j]->anchor();
        last = anchor.value();
        // An exact hit is tested before the less-than case, so the value at an anchor is the
        // stored one and not a solved approximation. An anchor with a NaN time fails both tests
        // and the walk goes past it: with anchors at 0, 1 and NaN, time 2 gives the value of the
        // NaN one.
        if (anchor.time() == t)
            return anchor.value();
        if (t < anchor.time()) {
            if (j == 0)
                return anchor.value();
            // The pair goes back to the function under test, so both sides use the same curve
            // arithmetic and a difference can only come from which segment was chosen. Index j - 1
            // is valid because the first key frame returned just above.
            return TimelinePatch::valueOfKeyFrames({keyFrames[j - 1], keyFrames[j]}, t);
        }
    }
    return last;
}

// NaN is unequal to itself, so plain equality would report a mismatch where the search and the
// walk both give NaN.
bool sameValue(double a, double b)
{
    return a == b || (std::isnan(a) && std::isnan(b));
}

// The search finds what a walk over every key frame finds, on curves in the order a Timeline
// keeps (NaN times last), at anchors, between them, outside them and at times that are no number.
TEST(TKPatchTimeline, SearchFindsWhatAWalkFinds)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        const char* name;
        // The count includes the key frames without a time: 200 with 30 timeless means 170 timed
        // ones. In the row with only NaN times both numbers are 5.
        int count;
        int timeless;
        bool infinities;
    } rows[] = {
        {"one key frame", 1, 0, false},
        {"two key frames", 2, 0, false},
        {"many key frames", 500, 0, false},
        {"NaN times last", 200, 30, false},
        {"only NaN times", 5, 5, false},
        {"infinite anchors at the ends", 100, 3, true},
    };
    // A fixed seed gives the same curves on each run of the same build, so a failing time can be
    // reproduced.
    std::mt19937 random(42);
    const auto uniform = [&random](double low, double high) { return std::uniform_real_distribution<double>(low, high)(random); };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TKTimelineTestCurve c({});
        std::vector<KeyFramePtr> frames;
        for (int k = 0; k < row.count; ++k) {
            // The shift of at most 0.4 keeps timed neighbours at least about 0.2 apart: key frame
            // 3 falls in 2.6 to 3.4 and key frame 4 in 3.6 to 4.4. Timed anchors are therefore
            // distinct and already ascending.
            double time = k < row.timeless ? nan : double(k) + uniform(-0.4, 0.4);
            // In the row with infinities, key frames 0 to 2 have no time, number 3 goes to minus
            // infinity and number 99 to plus infinity, so the timed part starts and ends with an
            // infinite anchor.
            if (row.infinities && k == row.timeless)
                time = -inf;
            if (row.infinities && k == row.count - 1)
                time = inf;
            frames.push_back(KeyFrame::make(c.timeline, TimeValue::makeRead(c.timeline, time, uniform(-5, 5)),
                                            TimeValue::makeRead(c.timeline, -uniform(0, 0.4), uniform(-1, 1)),
                                            TimeValue::makeRead(c.timeline, uniform(0, 0.4), uniform(-1, 1))));
        }
        // The NaN key frames were made first but belong last, so this list is out of order for
        // those rows. The comparison below reads the array back from the timeline after it has
        // settled, not the local list.
        c.timeline->setKeyFramesArray(frames);
        ASSERT_TRUE(c.settle());
        const std::vector<KeyFramePtr>& keyFrames = c.timeline->keyFramesArray();
        // These probes do not depend on the anchors: no number, both infinities, huge finite
        // times, and one step outside the range of the counted times.
        std::vector<double> times = {nan, inf, -inf, -1e300, 1e300, -1.0, double(row.count) + 1};
        for (const KeyFramePtr& k : keyFrames) {
            times.push_back(k->anchor()->time());
            times.push_back(k->anchor()->time() + 0.25);
            // The nearest double below an anchor belongs to the segment before it, while the
            // anchor's own time is an exact hit. Probing both catches a search that is off by one
            // at the boundary. For a NaN anchor all three probes are NaN.
            times.push_back(std::nextafter(k->anchor()->time(), -inf));
        }
        for (const double t : times)
            ASSERT_TRUE(sameValue(TimelinePatch::valueOfKeyFrames(keyFrames, t), linearValue(keyFrames, t))) << "at " << t;
    }
}

TEST(TKPatchTimeline, SettingsWithoutCurvesGiveNoOutputs)
{
    // Four ways to hold no usable curves: an empty array, an array where the dictionary should be,
    // a list with a number among its records, and settings without the key. In the third the valid
    // curve x is dropped too, as one bad element rejects the whole list. Empty settings are
    // another matter: the patch then keeps its default curve.
    const TKDictionaryPtr settingsCases[] = {
        settingsWithCurves(TKMakeArray({})),
        TKDictionary::make({{Timelines::patchAttributesTimelinesKey, TKMakeArray({curveRecord("x", {{0, 1}})})}}),
        settingsWithCurves(TKMakeArray({curveRecord("x", {{0, 1}}), 3})),
        TKDictionary::make({{QStringLiteral("other"), 1}}),
    };
    for (const TKDictionaryPtr& settings : settingsCases) {
        SCOPED_TRACE(TKValue(settings).debugDescription().toStdString());
        auto h = TKValuePatchHarness::make<TimelinePatch>(settings);
        EXPECT_TRUE(h.patch().outputPorts().empty());
        EXPECT_EQ(h.patchAs<TimelinePatch>().timelinesTestStore()->timelinesCount(), 0);
        EXPECT_TRUE(h.patch().execute(0, 0, TKDictionary::make())) << "writes nothing, and succeeds";
        // Index 0 does not exist here, so the lookup has to give 0 instead of reaching into an
        // empty store.
        EXPECT_EQ(h.patchAs<TimelinePatch>().valueAtTime(0, 0), 0.0);
        drain();
    }
}

// Pairs a stored setting with the time base and the input ports that must follow from it, since
// the two change together.
struct TimeBaseCase {
    const char* name;
    TKValue stored;
    int64_t timeBase;
    QStringList inputs;
};

TEST(TKPatchTimeline, TimeBaseSetting)
{
    const QStringList patchTime{TimelinePatch::PatchTimeInputPortKey};
    // Only a number equal to 1 selects the patch time: 1.0 counts, while 1.5 is not cut down to 1,
    // the string "1" is not converted, and 7 falls back to 0.
    const TimeBaseCase cases[] = {
        {"1", TKValue(1), 1, patchTime},
        {"1.0", TKValue(1.0), 1, patchTime},
        {"0", TKValue(0), 0, {}},
        {"7", TKValue(7), 0, {}},
        {"a string", TKValue("1"), 0, {}},
        {"a fraction", TKValue(1.5), 0, {}},
        // The base class reads a string as the timebase mode: "external" brings its Time input.
        {"a mode", TKValue("external"), 0, {TKPatch::TimeInputPortKey}},
    };
    for (const TimeBaseCase& tc : cases) {
        SCOPED_TRACE(tc.name);
        auto settings = threeCurves();
        settings->insert(C::TKCompositionPatchTimebaseKey, tc.stored);
        auto h = TKValuePatchHarness::make<TimelinePatch>(settings);
        EXPECT_EQ(h.patchAs<TimelinePatch>().timeBase(), tc.timeBase);
        EXPECT_EQ(portKeys(h.patch().inputPorts()), tc.inputs);
        // The accessor gives null unless the time base is 1, so a caller has to test it before
        // use.
        EXPECT_EQ(bool(h.patchAs<TimelinePatch>().patchTimeInputPort()), tc.timeBase == 1);
        if (tc.timeBase == 1) {
            EXPECT_EQ(h.patch().getValueForInputKey(TimelinePatch::PatchTimeInputPortKey).toDouble(), 0.0);
        }
        drain();
    }
}

TEST(TKPatchTimeline, TimeBaseOneEvaluatesAtPatchTime)
{
    auto h = TKValuePatchHarness::make<TimelinePatch>();
    // The input port appears as soon as the setting changes, with no frame in between, which is
    // why it can be fed right away.
    h.patchAs<TimelinePatch>().setTimeBase(1);
    ASSERT_EQ(portKeys(h.patch().inputPorts()), QStringList{TimelinePatch::PatchTimeInputPortKey});
    h.feed(TimelinePatch::PatchTimeInputPortKey, 0.5);
    h.renderFrame(3);
    EXPECT_EQ(h.output("Output 1").toDouble(), 0.49926757835783064);
    // Only the fed patch time counts as a change in this mode. The frame moves from 3 to 4 while
    // the input stays at 0.5, so the patch is not executed.
    h.renderFrame(4);
    EXPECT_FALSE(h.executedInLastFrame()) << "the frame time does not matter";
    h.feed(TimelinePatch::PatchTimeInputPortKey, 0.25);
    h.renderFrame(5);
    EXPECT_EQ(h.output("Output 1").toDouble(), 0.10559870186261833);

    // An edit of the curve shows at the next frame, though the patch time stands still.
    const TimelinePtr curve = h.patchAs<TimelinePatch>().timelinesTestStore()->timelineAt(0);
    // Raising the last anchor from 1 to 3 triples the curve: at patch time 0.25 the value goes
    // from about 0.106 to about 0.317. The bound of 0.2 below lies between the two, so an output
    // left from before the edit fails.
    curve->getKeyFrameAt(1)->anchor()->setValue(3);
    drain();
    h.renderFrame(6);
    EXPECT_TRUE(h.executedInLastFrame());
    EXPECT_GT(h.output("Output 1").toDouble(), 0.2);

    // Going back to 0 takes the input port away again.
    h.patchAs<TimelinePatch>().setTimeBase(0);
    EXPECT_TRUE(h.patch().inputPorts().empty());
    drain();
}

TEST(TKPatchTimeline, OutputsFollowTheCurves)
{
    auto h = TKValuePatchHarness::make<TimelinePatch>(threeCurves());
    TimelinePatch& patch = h.patchAs<TimelinePatch>();
    EXPECT_EQ(portKeys(patch.outputPorts()), (QStringList{"Output 1", "Output 2", "Output 3"}));
    EXPECT_EQ(patch.outputPorts()[2]->displayName(), "three");
    // A key without an output gives null, not an empty table.
    EXPECT_FALSE(patch.outputPortAttributes("Output 4"));
    const TKDictionaryPtr table = patch.outputPortAttributes("Output 2");
    ASSERT_TRUE(table);
    EXPECT_EQ(table->value(C::TKPortAttributeDisplayNameKey).toString(), "two");
    EXPECT_EQ(table->value(C::TKPortAttributeTypeKey).toString(), C::TKPortTypeNumber);
    EXPECT_EQ(table->value(C::TKPortAttributeNameKey).toString(), "Output 2");
    h.renderFrame();
    EXPECT_EQ(h.output("Output 3").toDouble(), 3.0);

    const TimelinesPtr store = patch.timelinesTestStore();
    // The new curve's port and its default name are there right after this call, before any frame
    // is rendered. The name counts from one: the fourth curve is called "Timeline 4".
    store->addTimelineWithAnchor(0, 4);
    EXPECT_EQ(portKeys(patch.outputPorts()).back(), "Output 4");
    EXPECT_EQ(patch.outputPorts().back()->displayName(), "Timeline 4");
    // A rename changes the display name only. The port key stays tied to the curve's position.
    store->timelineAt(0)->setOutputPortDisplayName("first");
    EXPECT_EQ(patch.outputPorts().front()->displayName(), "first");
    h.renderFrame();
    EXPECT_EQ(h.output("Output 4").toDouble(), 4.0);
    drain();
}

TEST(TKPatchTimeline, DeletingTheMiddleCurveKeepsTheFirstConnections)
{
    TKComposerCore::shared();
    drain();
    auto root = std::make_shared<TKPatchRoot>();
    auto timeline = std::make_shared<TimelinePatch>();
    RecordingImporter importer;
    timeline->setUp(threeCurves(), importer);
    // A second patch with the same curves shows that a change in one store leaves the other patch
    // alone.
    auto other = std::make_shared<TimelinePatch>();
    other->setUp(threeCurves(), importer);
    auto lfo = std::make_shared<TKPatchLFO>();
    lfo->generatePorts();
    root->addSubnode(timeline);
    root->addSubnode(other);
    root->addSubnode(lfo);
    const QStringList destinations{TKPatchLFO::PeriodInputPortKey, TKPatchLFO::PhaseInputPortKey, TKPatchLFO::AmplitudeInputPortKey};
    // Outputs 1, 2 and 3 feed period, phase and amplitude in that order, so each wire can be told
    // apart afterwards by its destination.
    for (int k = 0; k < 3; ++k)
        root->connect(timeline->outputPortsByKey().at(TimelinePatch::portKeyForOutputIndex(k + 1)), lfo->inputPortsByKey().at(destinations[k]));
    // Keeps the port pointers, so the later comparison is by identity: ports that were made anew
    // under the same keys would fail it.
    const std::vector<TKPortPtr> otherOutputs = other->outputPorts();

    const TimelinesPtr store = timeline->timelinesTestStore();
    // Output keys follow position, so the third curve moves up to "Output 2" and "Output 3" goes
    // away. The phase wire stays on "Output 2" and from now on carries 3 instead of 2, and the
    // amplitude wire is lost with its port.
    store->deleteTimeline(store->timelineAt(1));
    EXPECT_EQ(portKeys(timeline->outputPorts()), (QStringList{"Output 1", "Output 2"}));
    EXPECT_EQ(timeline->outputPortsByKey().at("Output 2")->displayName(), "three");
    ASSERT_EQ(root->connections().size(), 2u);
    for (int k = 0; k < 2; ++k) {
        const TKConnectionPtr connection = lfo->inputPortsByKey().at(destinations[k])->upstreamConnection();
        ASSERT_TRUE(connection);
        EXPECT_EQ(connection->sourcePort(), timeline->outputPortsByKey().at(TimelinePatch::portKeyForOutputIndex(k + 1)));
    }
    EXPECT_FALSE(lfo->inputPortsByKey().at(destinations[2])->upstreamConnection());
    EXPECT_EQ(other->outputPorts(), otherOutputs) << "another patch's store did not change";

    timeline->execute(0, 0, TKDictionary::make());
    EXPECT_EQ(timeline->getValueForOutputKey("Output 2").toDouble(), 3.0) << "Output 2 carries the third curve";
    drain();
}

TEST(TKPatchTimeline, PointsOfThePersistedForm)
{
    // Takes untyped values so that a point can hold something other than numbers.
    const auto point = [](TKValue time, TKValue value) {
        return TKValue(TKDictionary::make({{Timelines::keyFramesVectorTime, time}, {Timelines::keyFramesVectorValue, value}}));
    };
    const auto keyFrame = TKDictionary::make({{Timelines::keyFramesAnchorKey, point(1.5, 2)},
                                              {Timelines::keyFramesLeftControlKey, point(-0.5, "x")},
                                              {Timelines::keyFramesRightControlKey, 3}});
    EXPECT_EQ(TimelinePatch::getAnchorPoint(keyFrame), QPointF(1.5, 2));
    // The time of -0.5 is a valid number, but the string beside it voids the whole point: the
    // result is (0, 0), not (-0.5, 0). A control that is no dictionary and a null key frame give
    // the same.
    EXPECT_EQ(TimelinePatch::getLeftControlPoint(keyFrame), QPointF(0, 0)) << "both must be numbers";
    EXPECT_EQ(TimelinePatch::getRightControlPoint(keyFrame), QPointF(0, 0));
    EXPECT_EQ(TimelinePatch::getAnchorPoint(nullptr), QPointF(0, 0));
}

TEST(TKPatchTimeline, StateDictionaryLayout)
{
    auto h = TKValuePatchHarness::make<TimelinePatch>();
    TimelinePatch& patch = h.patchAs<TimelinePatch>();
    patch.setTimeBase(1);
    const TimelinePtr curve = patch.timelinesTestStore()->timelineAt(0);
    // Colour components are written with three decimals, so 0.5 appears below as 0.500.
    curve->setColor(TKColor(1, 0.5, 0, 1));
    curve->setVisible(false);
    drain();
    const auto point = [](double time, double value) {
        return TKValue(TKDictionary::make({{"time", time}, {"value", value}}));
    };
    // The keys are spelled out here instead of taken from the constants, so changing a constant's
    // text, and with it the file form, fails this test. The two key frames are those of a new
    // patch, with the controls stored as offsets: 0.5 after the first anchor and -0.5 before the
    // second.
    const auto expected = TKDictionary::make({
        {"timebase", 1},
        {"timeLines",
         TKDictionary::make({{"timeLines",
                              TKMakeArray({TKDictionary::make({
                                  {"identifier", "Timeline"},
                                  {"visible", false},
                                  {"color", QByteArray("R=1.000 G=0.500 B=0.000 A=1.000")},
                                  {"keyFrames", TKMakeArray({TKDictionary::make({{"kf", point(0, 0)}, {"lc", point(0, 0)}, {"rc", point(0.5, 0)}}),
                                                             TKDictionary::make({{"kf", point(1, 1)}, {"lc", point(-0.5, 0)}, {"rc", point(0, 0)}})})},
                              })})}})},
    });
    EXPECT_TRUE(TKValue(patch.stateDictionary()) == TKValue(expected)) << TKValue(patch.stateDictionary()).debugDescription().toStdString();

    // A patch without curves writes an empty array and reads back without any.
    patch.timelinesTestStore()->deleteTimeline(curve);
    // The inner array has to be present and empty. Reading it back then gives no curves, not the
    // default one that a new patch starts with.
    EXPECT_TRUE(patch.stateDictionary()->value("timeLines").dictionary()->value("timeLines").array()->empty());
    auto again = h.reread();
    EXPECT_EQ(again.patchAs<TimelinePatch>().timelinesTestStore()->timelinesCount(), 0);
    EXPECT_TRUE(again.patch().outputPorts().empty());
    EXPECT_EQ(again.patchAs<TimelinePatch>().timeBase(), 1);
    drain();
}

// What a reread keeps of a curve.
struct CurveState {
    QString name;
    QString output;
    bool visible;
    TKColor color;
    // Anchor, left control, right control, each as time and value, in the column order of
    // CurveCase.
    std::vector<std::array<double, 6>> points;
    // Compares every member exactly, doubles included, so a value that loses digits in writing
    // shows as a difference. A NaN point would make a state unequal even to itself.
    bool operator==(const CurveState&) const = default;
};

// Follows the order of the store, so curves that come back in another order count as changed as
// well.
std::vector<CurveState> curveStates(const Timelines& store)
{
    std::vector<CurveState> states;
    for (const TimelinePtr& timeline : store.timelinesArray()) {
        CurveState state{timeline->outputPortDisplayName(), timeline->outputPortName(), timeline->visible(), timeline->color(), {}};
        for (const KeyFramePtr& k : timeline->keyFramesArray()) {
            state.points.push_back({k->anchor()->time(), k->anchor()->value(), k->leftControl()->time(),
                                    k->leftControl()->value(), k->rightControl()->time(), k->rightControl()->value()});
        }
        states.push_back(state);
    }
    return states;
}

// Three curves, one hidden, in colours the string form keeps exactly.
void shapeThreeCurves(TimelinePatch& patch)
{
    // Expects a patch that still has just its default curve: the two added here become indexes 1
    // and 2, which the lines below use. Index 1 also gets a second anchor, so it holds a real
    // segment and not just a constant.
    const TimelinesPtr store = patch.timelinesTestStore();
    store->addTimelineWithAnchor(0, 2);
    store->addTimelineWithAnchor(1, -1);
    store->addAnchorToTimeline(store->timelineAt(1), 3, 4);
    store->timelineAt(1)->getKeyFrameAt(0)->anchor()->spreadControls(0.75, 0.5);
    store->timelineAt(1)->setOutputPortDisplayName("wobble");
    // Quarters and halves survive the three decimals of the stored colour: 0.25 is written as
    // 0.250 and reads back equal, where a third would return as 0.333.
    store->timelineAt(1)->setColor(TKColor(0.25, 0.5, 0.75, 0.5));
    store->timelineAt(2)->setVisible(false);
    store->timelineAt(2)->setColor(TKColor(1, 0, 0, 1));
    patch.setTimeBase(1);
    drain();
}

TEST(TKPatchTimeline, RereadGivesTheSameCurves)
{
    auto h = TKValuePatchHarness::make<TimelinePatch>();
    shapeThreeCurves(h.patchAs<TimelinePatch>());
    auto again = h.reread();
    EXPECT_TRUE(again.importErrors().empty());
    EXPECT_EQ(curveStates(*again.patchAs<TimelinePatch>().timelinesTestStore()), curveStates(*h.patchAs<TimelinePatch>().timelinesTestStore()));
    EXPECT_EQ(again.patchAs<TimelinePatch>().timeBase(), 1);
    EXPECT_EQ(portKeys(again.patch().inputPorts()), QStringList{TimelinePatch::PatchTimeInputPortKey});
    EXPECT_EQ(portKeys(again.patch().outputPorts()), (QStringList{"Output 1", "Output 2", "Output 3"}));
    // Compared a second time after settling, because a pass over freshly read key frames could
    // still move an anchor or a control that was stored correctly.
    EXPECT_TRUE(settle(*again.patchAs<TimelinePatch>().timelinesTestStore()->timelineAt(1)));
    EXPECT_EQ(curveStates(*again.patchAs<TimelinePatch>().timelinesTestStore()), curveStates(*h.patchAs<TimelinePatch>().timelinesTestStore()))
        << "the passes after reading change nothing";
}

TEST(TKPatchTimeline, SavedCompositionReopensWithItsCurvesAndConnections)
{
    TKComposerCore::shared();
    drain();
    auto composition = TKComposition::make();
    auto timeline = std::make_shared<TimelinePatch>();
    RecordingImporter importer;
    // Empty settings leave the patch its default curve, which shapeThreeCurves needs as the first
    // of three.
    timeline->setUp(TKDictionary::make(), importer);
    auto lfo = std::make_shared<TKPatchLFO>();
    lfo->generatePorts();
    const TKPatchPtr root = composition->rootPatch();
    root->addSubnode(timeline);
    root->addSubnode(lfo);
    // Has to run before the connections are made: "Output 2" and "Output 3" exist only once the
    // extra curves are there.
    shapeThreeCurves(*timeline);
    // "Output 1" stays unconnected, so connections restored by counting from the first port, and
    // not by key, would land on the wrong outputs.
    root->connect(timeline->outputPortsByKey().at("Output 2"), lfo->inputPortsByKey().at(TKPatchLFO::PeriodInputPortKey));
    root->connect(timeline->outputPortsByKey().at("Output 3"), lfo->inputPortsByKey().at(TKPatchLFO::PhaseInputPortKey));

    // The record is wrapped in a minimal top level and goes through XML bytes, so the curves and
    // connections have to survive the text form and not just the dictionaries in memory.
    const auto top = TKDictionary::make({{C::TKCompositionFileFrameworkVersion, "1.0"},
                                         {C::TKCompositionRootPatchKey, TKRecordWriter().dictionaryRepresentation(*root)}});
    const std::optional<QByteArray> bytes = TKPropertyList::writeXML(TKValue(top));
    ASSERT_TRUE(bytes);
    TKNativeImporter reader;
    const TKCompositionPtr read = reader.convertData(*bytes);
    ASSERT_TRUE(read);
    EXPECT_TRUE(reader.errors().empty());
    const auto& nodes = read->rootPatch()->subnodes();
    ASSERT_EQ(nodes.size(), 2u);
    const auto readTimeline = std::dynamic_pointer_cast<TimelinePatch>(nodes[0]);
    const auto readLfo = std::dynamic_pointer_cast<TKPatchLFO>(nodes[1]);
    ASSERT_TRUE(readTimeline && readLfo);
    EXPECT_EQ(curveStates(*readTimeline->timelinesTestStore()), curveStates(*timeline->timelinesTestStore()));
    EXPECT_EQ(readTimeline->timeBase(), 1);
    // Gives null when the input has no connection, so a lost wire fails the comparison below
    // instead of being dereferenced.
    const auto source = [&](const QString& key) {
        const TKConnectionPtr connection = readLfo->inputPortsByKey().at(key)->upstreamConnection();
        return connection ? connection->sourcePort() : nullptr;
    };
    EXPECT_EQ(source(TKPatchLFO::PeriodInputPortKey), readTimeline->outputPortsByKey().at("Output 2"));
    EXPECT_EQ(source(TKPatchLFO::PhaseInputPortKey), readTimeline->outputPortsByKey().at("Output 3"));
    drain();
}

// ---- Reading hostile curves

// The resident size of the process in KiB.
long residentKiB()
{
    // The line reads like "VmRSS:   12345 kB". Dropping the six characters of the label leaves
    // blanks, which stol skips, and it stops at the unit. Where the file cannot be opened the
    // result is 0, and so is the growth computed from two calls.
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    }
    return 0;
}

// Unlike curveRecord, writes both controls, a quarter second to either side of the anchor and
// level with it.
TKValue keyFrameRecord(double time, double value)
{
    const auto point = [](double t, double v) {
        return TKValue(TKDictionary::make({{Timelines::keyFramesVectorTime, t}, {Timelines::keyFramesVectorValue, v}}));
    };
    return TKValue(TKDictionary::make({{Timelines::keyFramesAnchorKey, point(time, value)},
                                       {Timelines::keyFramesLeftControlKey, point(-0.25, 0)},
                                       {Timelines::keyFramesRightControlKey, point(0.25, 0)}}));
}

// A curve of `count` key frames that are all one stored dictionary (a file can hold a key frame
// once and refer to it again and again).
TKValue sharedCurve(const QString& name, int64_t count, double time = 1.0)
{
    // The fill constructor repeats one value, so the input stays small however large the count is.
    // Memory that grows with the count therefore comes from the reader making a key frame for each
    // entry.
    auto keyFrames = std::make_shared<TKArray>(size_t(count), keyFrameRecord(time, 2.0));
    return TKValue(TKDictionary::make({{Timelines::portDisplayNameKey, name}, {Timelines::keyFramesKey, TKValue(keyFrames)}}));
}

// Makes a separate dictionary for each point, in the order given. Nothing is sorted here, so
// out-of-order and NaN times reach the reader as they are.
TKValue curveOf(const QString& name, std::initializer_list<std::pair<double, double>> points)
{
    auto keyFrames = std::make_shared<TKArray>();
    for (const auto& [time, value] : points)
        keyFrames->push_back(keyFrameRecord(time, value));
    return TKValue(TKDictionary::make({{Timelines::portDisplayNameKey, name}, {Timelines::keyFramesKey, TKValue(keyFrames)}}));
}

// The key frames of each curve as the patch writes them.
std::vector<int64_t> writtenKeyFrameCounts(const TimelinePatch& patch)
{
    // Counts in the state dictionary and not in the live timelines, so key frames that were held
    // back unread are included.
    std::vector<int64_t> counts;
    const TKArrayPtr curves = patch.stateDictionary()->value(Timelines::patchAttributesTimelinesKey).dictionary()->value(Timelines::timelinesKey).array();
    for (const TKValue& curve : *curves)
        counts.push_back(int64_t(curve.dictionary()->value(Timelines::keyFramesKey).array()->size()));
    return counts;
}

// Anchors ascend, NaN times last, and no two timed anchors share a time.
bool inKeyFrameOrder(const Timeline& timeline)
{
    const std::vector<KeyFramePtr>& k = timeline.keyFramesArray();
    for (size_t i = 1; i < k.size(); ++i) {
        const double a = k[i - 1]->anchor()->time(), b = k[i]->anchor()->time();
        // After a NaN time only another NaN may follow; after a timed anchor, a NaN or a strictly
        // later time. So (1, NaN) passes, while (NaN, 1) and (2, 2) fail. Curves with no key frame
        // or one pass without a comparison.
        if (std::isnan(a) ? !std::isnan(b) : !(std::isnan(b) || a < b))
            return false;
    }
    return true;
}

TEST(TKPatchTimeline, ReadingBoundsItsKeyFrames)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // The whole message is compared, including the digit grouping: the name, the curve's own
    // count, and the key frames already read from the curves before it.
    const QString past = QStringLiteral("The timeline “%1” holds %2 key frames; at most 1,000,000 are read in one Timeline patch "
                                        "(%3 were read before it). They are kept unread and saved as they were.");
    const struct {
        const char* name;
        // The bound is shared by all curves of a patch, and a curve is read whole or not at all.
        // In the second row a takes 3, b would bring the sum to 1,000,001 and is refused, and c
        // still fits because a refused curve uses up nothing: 3 + 2 are read.
        TKArrayPtr curves;
        std::vector<int64_t> read;    // key frames read, per curve
        std::vector<int64_t> written; // key frames written back, per curve
        QStringList reasons;
    } rows[] = {
        {"huge count", TKMakeArray({sharedCurve("huge", 1000001)}), {0}, {1000001}, {past.arg(QStringLiteral("huge"), QStringLiteral("1,000,001"), QStringLiteral("0"))}},
        {"past the bound with the curves before it; one after it still fits",
         TKMakeArray({curveOf("a", {{0, 1}, {1, 2}, {2, 3}}), sharedCurve("b", 999998), curveOf("c", {{0, 1}, {5, 0}})}),
         {3, 0, 2},
         {3, 999998, 2},
         {past.arg(QStringLiteral("b"), QStringLiteral("999,998"), QStringLiteral("3"))}},
        {"NaN and infinite times and values",
         TKMakeArray({curveOf("odd", {{nan, 1}, {inf, nan}, {-inf, inf}, {1, -inf}, {nan, nan}, {2, 1e308}})}),
         {6},
         {6},
         {}},
        {"one key frame shared at one time", TKMakeArray({sharedCurve("same", 20000, 3.0)}), {20000}, {20000}, {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        drain();
        // Taken after the pending work is drained and before the patch is made, so the difference
        // below covers reading and settling this row only.
        const long before = residentKiB();
        const auto start = std::chrono::steady_clock::now();
        auto h = TKValuePatchHarness::make<TimelinePatch>(settingsWithCurves(row.curves));
        const TimelinePatch& patch = h.patchAs<TimelinePatch>();
        const TimelinesPtr store = patch.timelinesTestStore();
        for (const TimelinePtr& timeline : store->timelinesArray())
            EXPECT_TRUE(settle(*timeline));
        // Far above the work on any machine; a read that makes a million key frames under the
        // sanitizers takes minutes and gigabytes.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
        EXPECT_LT(residentKiB() - before, 512L * 1024) << "KiB grown";

        QStringList reasons;
        for (const ImportReport& report : h.importErrors())
            reasons << report.message;
        // An exact match of the lists: rows without a reason must produce no report, so odd times
        // and shared key frames are accepted silently.
        EXPECT_EQ(reasons, row.reasons);
        ASSERT_EQ(store->timelinesCount(), int64_t(row.read.size()));
        for (size_t i = 0; i < row.read.size(); ++i) {
            const Timeline& timeline = *store->timelineAt(int64_t(i));
            EXPECT_EQ(int64_t(timeline.keyFramesArray().size()), row.read[i]) << "curve " << i;
            EXPECT_TRUE(inKeyFrameOrder(timeline)) << "curve " << i;
            // Stored key frames are held exactly where none were read. No row has a curve that is
            // empty in its settings, so a read count of 0 always means a refusal here.
            EXPECT_EQ(timeline.heldBackKeyFrames() != nullptr, row.read[i] == 0) << "curve " << i;
        }
        // Every curve keeps its output; one read without key frames gives 0.
        EXPECT_EQ(h.patch().outputPorts().size(), row.read.size());
        // Rendering has to work with a refused curve among the others: its port exists and gives
        // 0, as for a curve without key frames.
        h.renderFrame(1.5);
        for (size_t i = 0; i < row.read.size(); ++i) {
            if (row.read[i] == 0) {
                EXPECT_EQ(h.output(TimelinePatch::portKeyForOutputIndex(int64_t(i) + 1)).toDouble(), 0.0);
            }
        }
        // Nothing read is lost: what was held back is written as it was stored.
        EXPECT_EQ(writtenKeyFrameCounts(patch), row.written);
        drain();
    }

    // Key frames read at one time take the next times above it, in file order.
    auto h = TKValuePatchHarness::make<TimelinePatch>(settingsWithCurves(TKMakeArray({sharedCurve("same", 3, 3.0)})));
    const Timeline& same = *h.patchAs<TimelinePatch>().timelinesTestStore()->timelineAt(0);
    EXPECT_EQ(same.getKeyFrameAt(0)->anchor()->time(), 3.0);
    // Equal times are parted by the smallest step a double allows, which keeps the order strict
    // and the curve's shape practically unchanged. At 3.0 a step is about 4.4e-16, so even the
    // 20,000 shared key frames above spread over only about 9e-12.
    EXPECT_EQ(same.getKeyFrameAt(1)->anchor()->time(), std::nextafter(3.0, 4.0));
    EXPECT_EQ(same.getKeyFrameAt(2)->anchor()->time(), std::nextafter(std::nextafter(3.0, 4.0), 4.0));
    drain();
}

// A curve held back stays held back through a save and a read, and lets its stored key frames go
// once the user adds one of their own.
TEST(TKPatchTimeline, HeldBackKeyFramesSurviveASaveUntilTheCurveIsEdited)
{
    auto h = TKValuePatchHarness::make<TimelinePatch>(settingsWithCurves(TKMakeArray({sharedCurve("huge", 1000001)})));
    EXPECT_EQ(h.importErrors().size(), 1u);
    // Set up again from what it writes (the record in memory: its file form would be 150 MB).
    auto again = TKValuePatchHarness::make<TimelinePatch>(h.patchAs<TimelinePatch>().stateDictionary());
    // The written state carries the refused key frames in full, so a second reading meets the same
    // bound and reports it once more.
    EXPECT_EQ(again.importErrors().size(), 1u) << "refused again, for the same reason";
    EXPECT_EQ(writtenKeyFrameCounts(again.patchAs<TimelinePatch>()), std::vector<int64_t>{1000001});

    const TimelinesPtr store = again.patchAs<TimelinePatch>().timelinesTestStore();
    // One added anchor replaces the held-back key frames and does not join them: the written count
    // falls from 1,000,001 to 1.
    store->addAnchorToTimeline(store->timelineAt(0), 0.5, 7);
    EXPECT_FALSE(store->timelineAt(0)->heldBackKeyFrames());
    EXPECT_EQ(writtenKeyFrameCounts(again.patchAs<TimelinePatch>()), std::vector<int64_t>{1});
    drain();
}

// A Timeline patch inside macros, read from a composition: the reader reports the refusal, and
// writing the composition again keeps the stored key frames.
TEST(TKPatchTimeline, AHugeCurveInsideMacrosIsReportedAndKept)
{
    TKComposerCore::shared();
    drain();
    auto composition = TKComposition::make();
    const TKPatchPtr outer = TKPatchManager::shared().nodeClass(TKPatchMacro::patchTypeIdentifier())->create();
    const TKPatchPtr inner = TKPatchManager::shared().nodeClass(TKPatchMacro::patchTypeIdentifier())->create();
    auto timeline = std::make_shared<TimelinePatch>();
    RecordingImporter setUp;
    // The patch tree is built with a small valid curve, so everything around the curve is a
    // regular record. Only the stored copy is enlarged afterwards.
    timeline->setUp(settingsWithCurves(TKMakeArray({curveOf("small", {{0, 1}})})), setUp);
    composition->rootPatch()->addSubnode(outer);
    outer->addSubnode(inner);
    inner->addSubnode(timeline);
    const TKDictionaryPtr rootRecord = TKRecordWriter().dictionaryRepresentation(*composition->rootPatch());

    // The stored curve, found in the record tree, gets a million and one key frames.
    std::function<bool(const TKValue&)> enlarge = [&](const TKValue& value) {
        // The pointer refers to the dictionary inside the record tree, so the insert below changes
        // the record itself and not a copy.
        if (const TKDictionaryPtr dictionary = value.dictionary()) {
            if (const TKValue* keyFrames = dictionary->find(Timelines::keyFramesKey); keyFrames && keyFrames->array()) {
                // Takes over only the key frames. The name "x" is dropped and the curve stays
                // "small", which is the name the report below has to show.
                dictionary->insert(Timelines::keyFramesKey, sharedCurve("x", 1000001).dictionary()->value(Timelines::keyFramesKey));
                return true;
            }
            // Goes down depth first and returns at the first hit, so exactly one curve is enlarged
            // and no loop goes on over entries after the change.
            for (const auto& entry : dictionary->entries()) {
                if (enlarge(entry.second))
                    return true;
            }
        } else if (const TKArrayPtr array = value.array()) {
            for (const TKValue& element : *array) {
                if (enlarge(element))
                    return true;
            }
        }
        return false;
    };
    // Without this check a record that holds no curve would be read normally, and the failures
    // further down would point at the reader.
    ASSERT_TRUE(enlarge(TKValue(rootRecord)));
    const auto top = TKDictionary::make({{C::TKCompositionFileFrameworkVersion, "1.0"}, {C::TKCompositionRootPatchKey, rootRecord}});

    const long before = residentKiB();
    const auto start = std::chrono::steady_clock::now();
    TKNativeImporter reader;
    // Reads the dictionary directly, so the shared key frame is never written out a million times
    // as text.
    const TKCompositionPtr read = reader.convertDictionary(top);
    ASSERT_TRUE(read);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
    EXPECT_LT(residentKiB() - before, 512L * 1024) << "KiB grown";
    // The refusal happens two macros down, yet it has to arrive in the importer's own list, and
    // only once.
    const QStringList reported = reader.errors()[TKImportErrorType::otherError];
    ASSERT_EQ(reported.size(), 1);
    EXPECT_TRUE(reported.front().startsWith("The timeline “small” holds 1,000,001 key frames")) << reported.front().toStdString();

    // Each level's size is asserted before front() is called on it, as front() of an empty
    // container is undefined.
    ASSERT_EQ(read->rootPatch()->subnodes().size(), 1u);
    const TKPatchPtr readOuter = read->rootPatch()->subnodes().front();
    ASSERT_EQ(readOuter->subnodes().size(), 1u);
    ASSERT_EQ(readOuter->subnodes().front()->subnodes().size(), 1u);
    const auto readTimeline = std::dynamic_pointer_cast<TimelinePatch>(readOuter->subnodes().front()->subnodes().front());
    ASSERT_TRUE(readTimeline);
    EXPECT_TRUE(readTimeline->timelinesTestStore()->timelineAt(0)->keyFramesArray().empty());
    // The live curve is empty, but writing it gives back the full count, so opening and saving a
    // composition loses none of the stored key frames.
    EXPECT_EQ(writtenKeyFrameCounts(*readTimeline), std::vector<int64_t>{1000001});
    drain();
}

} // namespace
