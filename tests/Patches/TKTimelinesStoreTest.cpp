// The store of a Timeline patch's curves: view ranges, fit, numbering, selection and the reader of
// the persisted form.

#include "TKTimelineTestSupport.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>
#include <tuple>

using namespace tktimelinetest;

namespace {

using Range = Timelines::Range;

// Stands in for a time that is not finite in the fit cases, and for the top of the doubles in the
// reader cases.
constexpr double kInfinity = std::numeric_limits<double>::infinity();

// Builds one point in the persisted form, wrapped as a value so that it can sit under an anchor or
// control key of a key frame's dictionary.
TKValue pointRecord(double time, double value)
{
    return TKValue(TKDictionary::make({{Timelines::keyFramesVectorTime, time}, {Timelines::keyFramesVectorValue, value}}));
}

// Holds an anchor and no control entries, so the reader has to do without them;
// ReaderKeepsControlsAndAppends builds its record by hand because it needs both controls.
TKDictionaryPtr keyFrameRecord(double time, double value)
{
    return TKDictionary::make({{Timelines::keyFramesAnchorKey, pointRecord(time, value)}});
}

// Gives curve k a single key frame with its anchor at (k, k), so a count of 3 yields anchors at
// (0, 0), (1, 1) and (2, 2). The first drain clears tasks that an earlier test left on the shared
// main queue.
TimelinesPtr storeWithCurves(int count)
{
    drain();
    const TimelinesPtr store = Timelines::make();
    for (int k = 0; k < count; ++k)
        store->addTimelineWithAnchor(k, k);
    // Delivers what the adds queued before the caller connects a counter; otherwise those
    // announcements would be added to the counts of the test.
    drain();
    return store;
}

// Lists the names in the order of the store's array, so a comparison checks order and numbering
// together.
QStringList names(const Timelines& store, bool displayNames)
{
    QStringList result;
    for (const TimelinePtr& timeline : store.timelinesArray())
        result << (displayNames ? timeline->outputPortDisplayName() : timeline->outputPortName());
    return result;
}

// An NSColor archive (device RGB 0, 0.75, 1, alpha 0.5) as the classic archiver writes it.
const QByteArray kArchivedColor = QByteArray::fromHex(
    "040b73747265616d747970656481e803"
    "84014084848407"
    "4e53436f6c6f72"
    "00848408"
    "4e534f626a656374"
    "0085840163028404"
    "66666666"
    "0083000040" "3f0183000000" "3f86");

// The zoom divides the width by the size of the factor and keeps the middle. For the range 0 to 2
// the middle is 1 and the half width 1: factor 2 gives 1 - 0.5 to 1 + 0.5, and factor -4 gives 1 -
// 0.25 to 1 + 0.25. A negative factor alone would swap the bounds, hence the check with -1.
TEST(TKTimelinesStore, NewStoreAndZoomedRanges)
{
    const TimelinesPtr store = Timelines::make();
    EXPECT_EQ(store->timelinesCount(), 0);
    EXPECT_EQ(store->xRange(), (Range{0, 2}));
    EXPECT_EQ(store->yRange(), (Range{0, 2}));
    EXPECT_EQ(store->x_zoom_factor(), 1.0);
    EXPECT_EQ(store->y_zoom_factor(), 1.0);
    EXPECT_EQ(store->zoomedRange().x, (Range{0, 2}));
    EXPECT_EQ(store->zoomedRange().y, (Range{0, 2}));

    SignalCounter<TimelinesProperty> changes(store->objectWillChange());
    store->setX_zoom_factor(2);
    store->setY_zoom_factor(-1);
    EXPECT_EQ(changes.count(TimelinesProperty::x_zoom_factor), 1);
    EXPECT_EQ(changes.count(TimelinesProperty::y_zoom_factor), 1);
    EXPECT_EQ(store->zoomedRange().x, (Range{0.5, 1.5}));
    EXPECT_EQ(store->zoomedRange().y, (Range{0, 2})) << "a negative factor is put in order";
    store->setX_zoom_factor(-4);
    EXPECT_EQ(store->zoomedRange().x, (Range{0.75, 1.25}));
}

// Both axes have a range of width 2 and key frames that extend from 0 to 1. The fit lets the
// extent fill nine tenths of the range, so the zoom is 2 * 0.9 / 1 = 1.8.
TEST(TKTimelinesStore, FitScalesToTheKeyFrames)
{
    drain();
    const TimelinesPtr store = Timelines::make();
    const TimelinePtr timeline = Timeline::make();
    store->addTimeline(timeline);
    store->addAnchorToTimeline(timeline, 0, 0);
    store->addAnchorToTimeline(timeline, 1, 1);
    // Control times are offsets from their anchor, so 0 + 0.5 and 1 - 0.5 both land at 0.5, inside
    // the extent. Read as an absolute time, -0.5 would widen the extent to 1.5 and bring the time
    // zoom down to 1.2.
    timeline->getKeyFrameAt(0)->rightControl()->setTime(0.5);
    timeline->getKeyFrameAt(1)->leftControl()->setTime(-0.5);
    drain();

    const Timelines::AxisOffset offset = store->scaleAxesToTimelines({timeline});
    EXPECT_DOUBLE_EQ(store->x_zoom_factor(), 1.8);
    EXPECT_DOUBLE_EQ(store->y_zoom_factor(), 1.8);
    // The two axes are shifted differently. With the middle of the range at 1 and the middle of
    // the key frames at 0.5, the numbers work out as 1 - 0.5 + 0.2 for time and 1 - 0.5 - 0.2 for
    // value.
    EXPECT_DOUBLE_EQ(offset.time, 0.7);
    EXPECT_DOUBLE_EQ(offset.value, 0.3);
}

// The editor's fit leaves a number that is not finite out, and fits both axes on the other
// points as if it were not there; any finite number it takes in, however far out: the shown
// range spans the key frames' extent (nine tenths of it) and holds them all.
TEST(TKTimelinesStore, FitTakesInEveryFiniteNumberAndLeavesOutTheOthers)
{
    // The time and value replace those of the middle anchor; controlValue goes to its right
    // control. Each case has at most one number that is not finite, so the other axis must still
    // be fitted as usual.
    const struct {
        const char* name;
        double time;
        double value;
        double controlValue;
    } cases[] = {
        {"NaN value", 0.5, std::nan(""), 0},
        {"infinite time", kInfinity, 0.5, 0},
        {"a NaN control value", 0.5, 0.5, std::nan("")},
        {"a value of 1e308", 0.5, 1e308, 0},
        {"a time of -1e300", -1e300, 0.5, 0},
        {"a time of 1e12", 1e12, 0.5, 0},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        drain();
        // Builds a new store per call, with anchors at (0, 0) and (4, 2), and returns the ranges
        // shown after the fit. Without the odd point the result is the reference for an axis that
        // has to ignore it.
        const auto fitted = [](bool withOddPoint, const auto& odd) {
            const TimelinesPtr store = Timelines::make();
            const TimelinePtr timeline = Timeline::make();
            store->addTimeline(timeline);
            store->addAnchorToTimeline(timeline, 0, 0);
            store->addAnchorToTimeline(timeline, 4, 2);
            if (withOddPoint) {
                store->addAnchorToTimeline(timeline, 2, 1);
                // The key frame is added at an ordinary place and fetched while its index is known
                // to be 1. Holding the pointer lets the later edits reach the same key frame even
                // if the new time changes its place in the order.
                const KeyFramePtr middle = timeline->getKeyFrameAt(1);
                middle->anchor()->setTime(odd.time);
                middle->anchor()->setValue(odd.value);
                middle->rightControl()->setValue(odd.controlValue);
            }
            // The fit comes before the drain, so it works on the numbers just as they were set,
            // ahead of any refresh task that the edits queued.
            store->fitToTimelines({timeline});
            drain();
            return store->zoomedRange();
        };
        const Timelines::ZoomedRange shown = fitted(true, test);
        const Timelines::ZoomedRange plain = fitted(false, test);
        // Checks that the range holds low and high and is 1 / 0.9 times as wide, about 4.44 for an
        // extent of 0 to 4. Halving the bounds before subtracting keeps the widths finite even
        // where the full difference would exceed the largest double.
        const auto expectFitted = [](const Range& range, double low, double high) {
            EXPECT_LE(range.lowerBound, low);
            EXPECT_GE(range.upperBound, high);
            EXPECT_NEAR((range.upperBound / 2 - range.lowerBound / 2) / (high / 2 - low / 2), 1 / 0.9, 1e-6);
        };
        // The ordinary anchors span times 0 to 4, so an odd time widens the extent when it lies
        // outside them: 1e12 gives 0 to 1e12, while 0.5 leaves 0 to 4.
        if (std::isfinite(test.time))
            expectFitted(shown.x, std::min(0.0, test.time), std::max(4.0, test.time));
        else
            EXPECT_EQ(shown.x, plain.x);
        // A NaN in the control alone also leads to the plain range, because the anchor's own value
        // of 0.5 already lies within 0 to 2.
        if (std::isfinite(test.value) && std::isfinite(test.controlValue))
            expectFitted(shown.y, std::min(0.0, test.value), std::max(2.0, test.value));
        else
            EXPECT_EQ(shown.y, plain.y);
    }
}

// Times far from zero fit as near it: key frames at 1e12 ... 1e12 + 10 fill nine tenths of the
// shown times, which single precision could not even tell apart.
TEST(TKTimelinesStore, FitFarFromZeroShowsEveryKeyFrame)
{
    for (const double origin : {1e8, 1e12, -1e15, 1e300}) {
        SCOPED_TRACE(origin);
        drain();
        const TimelinesPtr store = Timelines::make();
        const TimelinePtr timeline = Timeline::make();
        store->addTimeline(timeline);
        // The span grows with the origin so that the eleven times stay distinct doubles: it is 10
        // at 1e8, 100 at 1e12 and 1e290 at 1e300. Adding a fixed 10 to 1e300 would round away and
        // put every anchor at one time.
        const double span = std::max(10.0, std::abs(origin) * 1e-10);
        for (int k = 0; k <= 10; ++k)
            store->addAnchorToTimeline(timeline, origin + span * k / 10, k % 3);
        store->fitToTimelines({timeline});
        const Timelines::ZoomedRange shown = store->zoomedRange();
        EXPECT_NEAR((shown.x.upperBound - shown.x.lowerBound) / span, 1 / 0.9, 1e-5);
        // These bounds have no tolerance: rounding in the zoom must not push an anchor outside the
        // shown ranges, even at the far origins.
        for (const KeyFramePtr& keyFrame : timeline->keyFramesArray()) {
            EXPECT_GE(keyFrame->anchor()->time(), shown.x.lowerBound);
            EXPECT_LE(keyFrame->anchor()->time(), shown.x.upperBound);
            EXPECT_GE(keyFrame->anchor()->value(), shown.y.lowerBound);
            EXPECT_LE(keyFrame->anchor()->value(), shown.y.upperBound);
        }
        drain();
    }
}

// A zoom comes from dividing by the width of the extent, so an axis whose points all share one
// number has none to offer and keeps the zoom it had. The offset is still worked out from where
// the points are.
TEST(TKTimelinesStore, FitOverAnEmptyExtentKeepsTheZoom)
{
    drain();
    const TimelinesPtr store = Timelines::make();
    const TimelinePtr timeline = Timeline::make();
    store->addTimeline(timeline);

    // No key frames: nothing changes.
    SignalCounter<TimelinesProperty> changes(store->objectWillChange());
    EXPECT_EQ(store->scaleAxesToTimelines({timeline}), (Timelines::AxisOffset{0, 0}));
    EXPECT_EQ(store->scaleAxesToTimelines({}), (Timelines::AxisOffset{0, 0}));
    // Checked before any drain, since an update queued by addTimeline above would be counted as
    // well.
    EXPECT_EQ(changes.total(), 0);

    // One key frame at value 0 with collapsed controls: one time and one value; both zooms stay.
    store->addAnchorToTimeline(timeline, 1, 0);
    const Timelines::AxisOffset offset = store->scaleAxesToTimelines({timeline});
    EXPECT_EQ(store->x_zoom_factor(), 1.0);
    EXPECT_EQ(store->y_zoom_factor(), 1.0);
    // Both extents have no width, so their middles are the point itself, time 1 and value 0: 1 - 1
    // + 0.2 and 1 - 0 - 0.2.
    EXPECT_DOUBLE_EQ(offset.time, 1.0 - 0.8);
    EXPECT_DOUBLE_EQ(offset.value, 1.0 - 0.2);

    // Anchors at one time with different values: only the time zoom stays.
    store->addAnchorToTimeline(timeline, 1, 5); // the time is taken: refused
    EXPECT_EQ(timeline->keyFramesArray().size(), 1u);
    const TimelinePtr second = Timeline::make();
    store->addTimeline(second);
    store->addAnchorToTimeline(second, 1, 4);
    // The extent is taken over both curves: time 1 twice, values 0 and 4, hence 2 * 0.9 / 4 =
    // 0.45. Had the refused value 5 been stored, the result would be 0.36.
    store->scaleAxesToTimelines({timeline, second});
    EXPECT_EQ(store->x_zoom_factor(), 1.0);
    EXPECT_DOUBLE_EQ(store->y_zoom_factor(), 0.45);
    drain();
}

// Follows two kinds of names. The display name is given when a curve is added and stays with it;
// the output name is the place in the array and is numbered again after a delete.
TEST(TKTimelinesStore, NamesAndOutputsFollowAddAndDelete)
{
    const TimelinesPtr store = storeWithCurves(2);
    CountChanges counts(store->timelinesCountChanged());
    SignalCounter<TimelinesProperty> changes(store->objectWillChange());
    store->addTimelineWithAnchor(3, 4);
    EXPECT_EQ(names(*store, true), (QStringList{"Timeline 1", "Timeline 2", "Timeline 3"}));
    EXPECT_EQ(names(*store, false), (QStringList{"Output 1", "Output 2", "Output 3"}));
    EXPECT_EQ(store->timelineAt(2)->parentStore(), store);
    EXPECT_EQ(at(store->timelineAt(2)->getKeyFrameAt(0)->anchor()), std::make_pair(3.0, 4.0));
    EXPECT_EQ(counts.count, 1);
    drain();
    // The count signal has already fired at this point, whereas the update is looked for after the
    // queue has run.
    EXPECT_EQ(changes.count(TimelinesProperty::update), 1);

    const TimelinePtr first = store->timelineAt(0);
    first->setSelected(true);
    store->deleteTimeline(first);
    EXPECT_EQ(names(*store, true), (QStringList{"Timeline 2", "Timeline 3"}));
    EXPECT_EQ(names(*store, false), (QStringList{"Output 1", "Output 2"}));
    EXPECT_EQ(counts.count, 2);
    EXPECT_EQ(first->parentStore(), store) << "a removed curve keeps its store, selection and key frames";
    EXPECT_TRUE(first->isSelected());
    EXPECT_EQ(first->keyFramesArray().size(), 1u);

    // Two curves are left, so the new one is numbered 3, although the curve at index 1 already
    // bears that display name.
    store->addTimelineWithAnchor(0, 0);
    EXPECT_EQ(store->timelineAt(2)->outputPortDisplayName(), "Timeline 3") << "names are not made unique";

    // Nothing to delete: no change, no announcement.
    store->deleteTimeline(nullptr);
    // The curve was removed above, so it is now as foreign to the store as the new one in the next
    // call.
    store->deleteTimeline(first);
    store->deleteTimeline(Timeline::make());
    EXPECT_EQ(store->timelinesCount(), 3);
    EXPECT_EQ(counts.count, 3);
    drain();
    // The delete and the second add share this drain and are still announced separately: 1 from
    // the first drain plus 2 makes 3.
    EXPECT_EQ(changes.count(TimelinesProperty::update), 3) << "one announcement per add and delete";

    // setTimeline replaces in place without renumbering; outside the array it does nothing.
    const TimelinePtr loose = Timeline::make();
    // Index 3 equals the number of curves, so this shows that setTimeline does not append.
    store->setTimeline(loose, 3);
    store->setTimeline(loose, -1);
    EXPECT_EQ(store->timelineAt(3), nullptr);
    // The replacement gets neither an output name nor a parent store; those come with addTimeline,
    // not with a place in the array.
    store->setTimeline(loose, 1);
    EXPECT_EQ(store->timelineAt(1), loose);
    EXPECT_TRUE(loose->outputPortName().isEmpty());
    EXPECT_FALSE(loose->parentStore());
}

// Being selected is a flag on each curve, so the store can hold several flagged curves at once.
// selectTimeline and toggleSelection bring it back to one or none, while setSelected changes a
// single curve.
TEST(TKTimelinesStore, Selection)
{
    const TimelinesPtr store = storeWithCurves(3);
    const TimelinePtr a = store->timelineAt(0);
    const TimelinePtr b = store->timelineAt(1);
    const TimelinePtr c = store->timelineAt(2);
    store->selectTimeline(*b);
    EXPECT_EQ(store->getSelectedTimeline(), b);
    EXPECT_FALSE(a->isSelected());
    EXPECT_FALSE(c->isSelected());

    // Leaves b flagged too. The query then returns b because it comes later in the array, not
    // because it was selected first.
    a->setSelected(true);
    EXPECT_EQ(store->getSelectedTimeline(), b) << "the later of two flagged curves";

    a->toggleSelection(); // selected: every curve is deselected
    EXPECT_EQ(store->getSelectedTimeline(), nullptr);
    c->toggleSelection();
    EXPECT_EQ(store->getSelectedTimeline(), c);
    EXPECT_FALSE(b->isSelected());

    // The call still clears the flag of c before finding nothing to select.
    store->selectTimeline(*Timeline::make());
    EXPECT_EQ(store->getSelectedTimeline(), nullptr) << "a curve the store does not hold selects none";

    // Without a parent store the toggle has no curves to work on, so it does not even flag the
    // curve itself.
    const TimelinePtr loose = Timeline::make();
    loose->toggleSelection();
    EXPECT_FALSE(loose->isSelected());
    drain();
}

// One persisted curve and what the reader must make of it. The anchors are (time, value) pairs in
// time order, which may differ from the order of the records.
struct ReadCase {
    const char* name;
    TKDictionaryPtr curve;
    QString displayName;
    bool visible;
    TKColor color;
    std::vector<std::pair<double, double>> anchors;
};

// Each bad entry falls back to its own default and leaves the others alone. The exception is the
// key frame array, where one element that is no dictionary drops all key frames.
TEST(TKTimelinesStore, ReaderTakesDefaultsForBadEntries)
{
    const TKColor blue(0, 0, 1, 1);
    // Equal times are kept apart by the smallest step a double allows. For 1, 1 and the double
    // after 1, the second moves up onto the third, which has to move up in turn. Nothing lies
    // above infinity, so there the first of the pair goes down to DBL_MAX. A time or anchor that
    // cannot be read counts as 0, so two of those also end up one step apart.
    const ReadCase cases[] = {
        {"key frames only", TKDictionary::make({{Timelines::keyFramesKey, TKMakeArray({keyFrameRecord(1, 2)})}}),
         "Timeline", true, blue, {{1, 2}}},
        {"no usable entry",
         TKDictionary::make({{Timelines::portDisplayNameKey, 7}, {Timelines::visibleKey, "no"},
                             {Timelines::colorKey, "blue"}, {Timelines::keyFramesKey, "many"}}),
         "Timeline", true, blue, {}},
        {"visible 0 and a name", TKDictionary::make({{Timelines::portDisplayNameKey, "Speed"}, {Timelines::visibleKey, 0}}),
         "Speed", false, blue, {}},
        {"one time twice: both, the later one just above",
         TKDictionary::make({{Timelines::keyFramesKey, TKMakeArray({keyFrameRecord(1, 2), keyFrameRecord(1, 3), keyFrameRecord(0, 9)})}}),
         "Timeline", true, blue, {{0, 9}, {1, 2}, {std::nextafter(1.0, 2.0), 3}}},
        {"a run of equal times pushes the next time up",
         TKDictionary::make({{Timelines::keyFramesKey, TKMakeArray({keyFrameRecord(1, 1), keyFrameRecord(1, 2), keyFrameRecord(std::nextafter(1.0, 2.0), 3)})}}),
         "Timeline", true, blue, {{1, 1}, {std::nextafter(1.0, 2.0), 2}, {std::nextafter(std::nextafter(1.0, 2.0), 2.0), 3}}},
        {"equal times at the top of the doubles move down",
         TKDictionary::make({{Timelines::keyFramesKey, TKMakeArray({keyFrameRecord(kInfinity, 1), keyFrameRecord(kInfinity, 2)})}}),
         "Timeline", true, blue, {{DBL_MAX, 1}, {kInfinity, 2}}},
        {"an element that is no dictionary: no key frames",
         TKDictionary::make({{Timelines::keyFramesKey, TKMakeArray({keyFrameRecord(1, 2), 5})}}), "Timeline", true, blue, {}},
        {"time only, and bad numbers",
         TKDictionary::make({{Timelines::keyFramesKey,
                              TKMakeArray({TKDictionary::make({{Timelines::keyFramesAnchorKey, TKDictionary::make({{Timelines::keyFramesVectorTime, 3.5}})}}),
                                           TKDictionary::make({{Timelines::keyFramesAnchorKey, TKDictionary::make({{Timelines::keyFramesVectorTime, "x"},
                                                                                                                  {Timelines::keyFramesVectorValue, 2}})}}),
                                           TKDictionary::make({{Timelines::keyFramesAnchorKey, "x"}})})}}),
         "Timeline", true, blue, {{0, 2}, {std::nextafter(0.0, 1.0), 0}, {3.5, 0}}},
        {"unused keys change nothing",
         TKDictionary::make({{Timelines::keyFramesFixedControlsKey, true}, {Timelines::portNumberKey, 4}}), "Timeline", true, blue, {}},
        {"archived colour", TKDictionary::make({{Timelines::colorKey, kArchivedColor}}), "Timeline", true, TKColor(0, 0.75, 1, 0.5), {}},
        {"colour string form", TKDictionary::make({{Timelines::colorKey, QByteArray("R=1.000 G=0.500 B=0.000 A=1.000")}}),
         "Timeline", true, TKColor(1, 0.5, 0, 1), {}},
        {"colour text that names no components", TKDictionary::make({{Timelines::colorKey, QByteArray("red")}}), "Timeline", true, blue, {}},
        {"colour text without alpha", TKDictionary::make({{Timelines::colorKey, QByteArray("R=1 G=0 B=0")}}), "Timeline", true, blue, {}},
        {"colour bytes that are no text", TKDictionary::make({{Timelines::colorKey, QByteArray::fromHex("ff00fe41")}}),
         "Timeline", true, blue, {}},
        {"a truncated archive", TKDictionary::make({{Timelines::colorKey, kArchivedColor.left(30)}}), "Timeline", true, blue, {}},
    };
    for (const ReadCase& rc : cases) {
        SCOPED_TRACE(rc.name);
        drain();
        const TimelinesPtr store = Timelines::make();
        store->setToTimelines({TKValue(rc.curve)});
        ASSERT_EQ(store->timelinesCount(), 1);
        const TimelinePtr timeline = store->timelineAt(0);
        EXPECT_EQ(timeline->outputPortDisplayName(), rc.displayName);
        EXPECT_EQ(timeline->outputPortName(), "Output 1");
        EXPECT_EQ(timeline->visible(), rc.visible);
        // The colour parts are compared with a tolerance because the archive holds them in single
        // precision.
        EXPECT_NEAR(timeline->color().red, rc.color.red, 1e-6);
        EXPECT_NEAR(timeline->color().green, rc.color.green, 1e-6);
        EXPECT_NEAR(timeline->color().blue, rc.color.blue, 1e-6);
        EXPECT_NEAR(timeline->color().alpha, rc.color.alpha, 1e-6);
        std::vector<std::pair<double, double>> anchors;
        for (const KeyFramePtr& keyFrame : timeline->keyFramesArray())
            anchors.push_back(at(keyFrame->anchor()));
        // Compared exactly, since the spread times differ from their neighbours by a single step
        // that a tolerance would hide.
        EXPECT_EQ(anchors, rc.anchors);
        // Times only one step apart must also let the correction passes come to rest.
        EXPECT_TRUE(settle(*timeline));
    }
}

// Reads the same two curves twice into one store. The second read must add to the first, and the
// output numbers must run on across both.
TEST(TKTimelinesStore, ReaderKeepsControlsAndAppends)
{
    drain();
    // The controls are stored as offsets from the anchor, so a left control at -0.5 belongs to
    // time 0.5 on the curve.
    const auto keyFrame = TKDictionary::make({{Timelines::keyFramesAnchorKey, pointRecord(1, 1)},
                                              {Timelines::keyFramesLeftControlKey, pointRecord(-0.5, 0.25)},
                                              {Timelines::keyFramesRightControlKey, pointRecord(0.75, -1)}});
    const TKArray curves{TKDictionary::make({{Timelines::portDisplayNameKey, "A"}, {Timelines::keyFramesKey, TKMakeArray({keyFrame})}}),
                         TKDictionary::make({{Timelines::portDisplayNameKey, "B"}})};
    const TimelinesPtr store = Timelines::make();
    CountChanges counts(store->timelinesCountChanged());
    SignalCounter<TimelinesProperty> changes(store->objectWillChange());
    store->setToTimelines(curves);
    store->setToTimelines(curves);
    EXPECT_EQ(names(*store, true), (QStringList{"A", "B", "A", "B"}));
    EXPECT_EQ(names(*store, false), (QStringList{"Output 1", "Output 2", "Output 3", "Output 4"}));
    EXPECT_EQ(counts.count, 4);

    // Index 2 is the curve "A" of the second read, so this also shows that appended curves keep
    // their controls.
    const KeyFramePtr read = store->timelineAt(2)->getKeyFrameAt(0);
    EXPECT_EQ(at(read->leftControl()), std::make_pair(-0.5, 0.25));
    EXPECT_EQ(at(read->rightControl()), std::make_pair(0.75, -1.0));
    // The backup times must match the times read, not a default.
    EXPECT_EQ(read->leftControl()->backupTime(), -0.5);
    EXPECT_EQ(read->rightControl()->backupTime(), 0.75);
    EXPECT_EQ(read->leftControl()->controlType(), ControlType::leftControlType);
    // Draining first gives a queued update the chance to arrive; without it the count of 0 would
    // prove nothing.
    drain();
    EXPECT_EQ(changes.count(TimelinesProperty::update), 0) << "the reader does not announce the store";
}

} // namespace
