// The Timeline patch: its curves on its outputs, its ports, its settings and their file form.

#include "TKTimelineTestSupport.h"
#include "TKValuePatchTestSupport.h"

#include "Patches/Numeric/TKPatchLFO.h"
#include "Patches/Timeline/TKPatchTimeline.h"
#include "TKComposition.h"
#include "TKConnection.h"
#include "TKPortNumber.h"
#include "TKPropertyList.h"
#include "TKRecordWriter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace tktimelinetest;
using namespace tkvaluetest;

namespace {

using TimelinePatch = TKPatchTimeline;
using C = TKCompositionConstants;

TKDictionaryPtr settingsWithCurves(const TKArrayPtr& curves, std::optional<TKValue> timeBase = std::nullopt)
{
    auto settings = TKDictionary::make({{Timelines::patchAttributesTimelinesKey,
                                         TKValue(TKDictionary::make({{Timelines::timelinesKey, TKValue(curves)}}))}});
    if (timeBase)
        settings->insert(C::TKCompositionPatchTimebaseKey, *timeBase);
    return settings;
}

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

    const std::pair<double, double> frames[] = {
        {-0.5, 0}, {0, 0}, {0.25, 0.10559870186261833}, {0.5, 0.49926757835783064}, {0.75, 0.8944012981373817}, {1, 1}, {7, 1},
    };
    for (const auto& [time, value] : frames) {
        h.renderFrame(time);
        EXPECT_TRUE(h.executedInLastFrame()) << "a frame at another time executes the patch";
        EXPECT_EQ(h.output("Output 1").toDouble(), value) << "at " << time;
    }
    h.renderFrame(7);
    EXPECT_FALSE(h.executedInLastFrame()) << "nothing changed";
    drain();
}

struct CurveCase {
    const char* name;
    std::vector<std::array<double, 6>> keyFrames; // anchor time, value, left time, value, right time, value
    double time;
    double expected;
};

TEST(TKPatchTimeline, CurveValues)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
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
        EXPECT_EQ(TimelinePatch::valueOfKeyFrames(timeline->keyFramesArray(), cc.time), cc.expected);
        drain();
    }

    // A curve whose anchors are not numbers still gives numbers.
    TKTimelineTestCurve c({0, 1, 2});
    c.anchor(1)->setValue(5);
    c.anchor(2)->setTime(nan);
    c.settle();
    for (const double t : {-1.0, 0.5, 1.5, 3.0, nan})
        EXPECT_FALSE(std::isnan(TimelinePatch::valueOfKeyFrames(c.timeline->keyFramesArray(), t))) << t;
}

TEST(TKPatchTimeline, SettingsWithoutCurvesGiveNoOutputs)
{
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
        EXPECT_EQ(h.patchAs<TimelinePatch>().valueAtTime(0, 0), 0.0);
        drain();
    }
}

struct TimeBaseCase {
    const char* name;
    TKValue stored;
    int64_t timeBase;
    QStringList inputs;
};

TEST(TKPatchTimeline, TimeBaseSetting)
{
    const QStringList patchTime{TimelinePatch::PatchTimeInputPortKey};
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
    h.patchAs<TimelinePatch>().setTimeBase(1);
    ASSERT_EQ(portKeys(h.patch().inputPorts()), QStringList{TimelinePatch::PatchTimeInputPortKey});
    h.feed(TimelinePatch::PatchTimeInputPortKey, 0.5);
    h.renderFrame(3);
    EXPECT_EQ(h.output("Output 1").toDouble(), 0.49926757835783064);
    h.renderFrame(4);
    EXPECT_FALSE(h.executedInLastFrame()) << "the frame time does not matter";
    h.feed(TimelinePatch::PatchTimeInputPortKey, 0.25);
    h.renderFrame(5);
    EXPECT_EQ(h.output("Output 1").toDouble(), 0.10559870186261833);

    // An edit of the curve shows at the next frame, though the patch time stands still.
    const TimelinePtr curve = h.patchAs<TimelinePatch>().timelinesTestStore()->timelineAt(0);
    curve->getKeyFrameAt(1)->anchor()->setValue(3);
    drain();
    h.renderFrame(6);
    EXPECT_TRUE(h.executedInLastFrame());
    EXPECT_GT(h.output("Output 1").toDouble(), 0.2);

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
    EXPECT_FALSE(patch.outputPortAttributes("Output 4"));
    const TKDictionaryPtr table = patch.outputPortAttributes("Output 2");
    ASSERT_TRUE(table);
    EXPECT_EQ(table->value(C::TKPortAttributeDisplayNameKey).toString(), "two");
    EXPECT_EQ(table->value(C::TKPortAttributeTypeKey).toString(), C::TKPortTypeNumber);
    EXPECT_EQ(table->value(C::TKPortAttributeNameKey).toString(), "Output 2");
    h.renderFrame();
    EXPECT_EQ(h.output("Output 3").toDouble(), 3.0);

    const TimelinesPtr store = patch.timelinesTestStore();
    store->addTimelineWithAnchor(0, 4);
    EXPECT_EQ(portKeys(patch.outputPorts()).back(), "Output 4");
    EXPECT_EQ(patch.outputPorts().back()->displayName(), "Timeline 4");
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
    auto other = std::make_shared<TimelinePatch>();
    other->setUp(threeCurves(), importer);
    auto lfo = std::make_shared<TKPatchLFO>();
    lfo->generatePorts();
    root->addSubnode(timeline);
    root->addSubnode(other);
    root->addSubnode(lfo);
    const QStringList destinations{TKPatchLFO::PeriodInputPortKey, TKPatchLFO::PhaseInputPortKey, TKPatchLFO::AmplitudeInputPortKey};
    for (int k = 0; k < 3; ++k)
        root->connect(timeline->outputPortsByKey().at(TimelinePatch::portKeyForOutputIndex(k + 1)), lfo->inputPortsByKey().at(destinations[k]));
    const std::vector<TKPortPtr> otherOutputs = other->outputPorts();

    const TimelinesPtr store = timeline->timelinesTestStore();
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
    const auto point = [](TKValue time, TKValue value) {
        return TKValue(TKDictionary::make({{Timelines::keyFramesVectorTime, time}, {Timelines::keyFramesVectorValue, value}}));
    };
    const auto keyFrame = TKDictionary::make({{Timelines::keyFramesAnchorKey, point(1.5, 2)},
                                              {Timelines::keyFramesLeftControlKey, point(-0.5, "x")},
                                              {Timelines::keyFramesRightControlKey, 3}});
    EXPECT_EQ(TimelinePatch::getAnchorPoint(keyFrame), QPointF(1.5, 2));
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
    curve->setColor(TKColor(1, 0.5, 0, 1));
    curve->setVisible(false);
    drain();
    const auto point = [](double time, double value) {
        return TKValue(TKDictionary::make({{"time", time}, {"value", value}}));
    };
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
    std::vector<std::array<double, 6>> points;
    bool operator==(const CurveState&) const = default;
};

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
    const TimelinesPtr store = patch.timelinesTestStore();
    store->addTimelineWithAnchor(0, 2);
    store->addTimelineWithAnchor(1, -1);
    store->addAnchorToTimeline(store->timelineAt(1), 3, 4);
    store->timelineAt(1)->getKeyFrameAt(0)->anchor()->spreadControls(0.75, 0.5);
    store->timelineAt(1)->setOutputPortDisplayName("wobble");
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
    timeline->setUp(TKDictionary::make(), importer);
    auto lfo = std::make_shared<TKPatchLFO>();
    lfo->generatePorts();
    const TKPatchPtr root = composition->rootPatch();
    root->addSubnode(timeline);
    root->addSubnode(lfo);
    shapeThreeCurves(*timeline);
    root->connect(timeline->outputPortsByKey().at("Output 2"), lfo->inputPortsByKey().at(TKPatchLFO::PeriodInputPortKey));
    root->connect(timeline->outputPortsByKey().at("Output 3"), lfo->inputPortsByKey().at(TKPatchLFO::PhaseInputPortKey));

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
    const auto source = [&](const QString& key) {
        const TKConnectionPtr connection = readLfo->inputPortsByKey().at(key)->upstreamConnection();
        return connection ? connection->sourcePort() : nullptr;
    };
    EXPECT_EQ(source(TKPatchLFO::PeriodInputPortKey), readTimeline->outputPortsByKey().at("Output 2"));
    EXPECT_EQ(source(TKPatchLFO::PhaseInputPortKey), readTimeline->outputPortsByKey().at("Output 3"));
    drain();
}

} // namespace
