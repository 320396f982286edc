// The curve model: points, key frames, curves, the side rule and the correction pass.

#include "TKTimelineTestSupport.h"
#include "TKNonFiniteNumbers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <set>

using namespace tktimelinetest;

namespace {

using tknumbers::nan;
using tknumbers::inf;

TEST(TKTimelineModel, NewObjectsStartAtTheirDefaults)
{
    // Runs tasks left over from earlier tests, so that the count at the end belongs to this test
    // alone.
    drain();
    const TimelinePtr timeline = Timeline::make();
    EXPECT_FALSE(timeline->parentStore());
    EXPECT_TRUE(timeline->keyFramesArray().empty());
    EXPECT_TRUE(timeline->outputPortName().isEmpty());
    EXPECT_TRUE(timeline->outputPortDisplayName().isEmpty());
    EXPECT_TRUE(timeline->visible());
    EXPECT_EQ(timeline->color(), TKColor(0, 0, 1, 1));
    EXPECT_FALSE(timeline->isSelected());
    EXPECT_FALSE(timeline->valueCorrectionInProgress());

    const TimeValuePtr point = TimeValue::make(timeline);
    EXPECT_EQ(point->parentTimeline(), timeline);
    EXPECT_EQ(point->time(), 0.0);
    EXPECT_EQ(point->value(), 0.0);
    EXPECT_EQ(point->backupTime(), 0.0);
    // A point made on its own has no side; the key frame below gives its two controls theirs.
    EXPECT_FALSE(point->controlType());
    EXPECT_TRUE(point->isConnected());

    const KeyFramePtr keyFrame = KeyFrame::make(timeline);
    EXPECT_EQ(keyFrame->parentTimeline(), timeline);
    EXPECT_TRUE(timeline->keyFramesArray().empty()) << "a new key frame is not added";
    EXPECT_FALSE(keyFrame->anchor()->controlType());
    EXPECT_EQ(keyFrame->leftControl()->controlType(), ControlType::leftControlType);
    EXPECT_EQ(keyFrame->rightControl()->controlType(), ControlType::rightControlType);
    for (const TimeValuePtr& control : {keyFrame->leftControl(), keyFrame->rightControl()}) {
        EXPECT_EQ(at(control), std::make_pair(0.0, 0.0));
        EXPECT_TRUE(control->isConnected());
    }

    // Equal ids would fall together in the set and make it smaller than the eight objects listed.
    std::set<QUuid> ids{timeline->id(), Timeline::make()->id(), point->id(), keyFrame->id(), keyFrame->anchor()->id(),
                        keyFrame->leftControl()->id(), keyFrame->rightControl()->id(), TimeValue::make(timeline)->id()};
    EXPECT_EQ(ids.size(), 8u) << "no two objects share an id";
    EXPECT_EQ(drain(), 0) << "making objects asks for no refresh";
}

TEST(TKTimelineModel, AssigningATimeBacksItUpAndAsksForARefresh)
{
    // The helper's constructor settles the curve, so the queue is empty and the counts below start
    // from 0.
    TKTimelineTestCurve c({0, 2});
    const TimeValuePtr anchor = c.anchor(1);
    SignalCounter<TimeValueProperty> changes(anchor->objectWillChange());
    SignalCounter<TimelineProperty> announcements(c.timeline->objectWillChange());

    anchor->setTime(2); // the time it has
    EXPECT_EQ(changes.count(TimeValueProperty::time), 1) << "every assignment is announced";
    EXPECT_EQ(drain(), 0) << "an unchanged time asks for no refresh";

    anchor->setTime(3);
    // The backup follows an assigned time. A pass that shortens a control leaves it alone, which
    // is how the length can be given back.
    EXPECT_EQ(anchor->backupTime(), 3.0);
    anchor->setValue(1.5);
    anchor->setValue(1.5);
    EXPECT_EQ(changes.count(TimeValueProperty::value), 2);
    // setTime(3) and the first setValue(1.5) changed something; the second setValue was announced
    // but queued nothing.
    EXPECT_EQ(drain(), 2) << "one task per changed time or value, not merged";
    EXPECT_EQ(announcements.count(TimelineProperty::refresh), 2);

    // NaN again is no change: no refresh, no endless series of passes.
    anchor->setTime(nan);
    // From 3 to NaN is a change, hence one task. The next assignment would look like a change as
    // well if times were compared with plain ==.
    EXPECT_EQ(drain(), 1);
    anchor->setTime(nan);
    EXPECT_EQ(drain(), 0);
}

struct SideCase {
    const char* name;
    ControlType side;
    // Assigned and settled before counting begins, so that a refused time has a known time to fall
    // back to.
    double start;
    double assigned;
    double expected;
    // Announcements of the time for the one assignment: 1 when it is taken, 2 when it is refused.
    int willChange;
};

TEST(TKTimelineModel, SideRuleKeepsControlsOnTheirSide)
{
    const SideCase cases[] = {
        {"right refuses a negative time", ControlType::rightControlType, 2, -1, 2, 2},
        {"left refuses a positive time", ControlType::leftControlType, -1, 0.5, -1, 2},
        {"left takes 0", ControlType::leftControlType, 0, 0, 0, 1},
        {"left takes a negative time", ControlType::leftControlType, 0, -3, -3, 1},
        {"right takes infinity", ControlType::rightControlType, 1, inf, inf, 1},
    };
    for (const SideCase& sc : cases) {
        SCOPED_TRACE(sc.name);
        // Anchors 10 apart leave room for the start times 2 and -1, so settling does not shorten
        // them.
        TKTimelineTestCurve c({0, 10});
        const TimeValuePtr control = sc.side == ControlType::leftControlType ? c.left(1) : c.right(0);
        control->setTime(sc.start);
        c.settle();
        SignalCounter<TimeValueProperty> changes(control->objectWillChange());
        control->setTime(sc.assigned);
        // Checked before the passes run: they would cut an infinite right control to the next
        // anchor, here to 10.
        EXPECT_EQ(control->time(), sc.expected);
        EXPECT_EQ(control->backupTime(), sc.expected);
        // A refused time is announced twice although the point ends up with the time it had.
        EXPECT_EQ(changes.count(TimeValueProperty::time), sc.willChange);
        EXPECT_TRUE(c.settle());
    }

    // An anchor takes any time.
    TKTimelineTestCurve c({0});
    c.anchor(0)->setTime(-7);
    EXPECT_EQ(c.anchor(0)->time(), -7.0);
    // Empties the queue, so that no task of this curve runs in a later test.
    c.settle();
}

TEST(TKTimelineModel, KeyFramesMarkTheirControls)
{
    TKTimelineTestCurve c({0, 1});
    // This point is marked as a left control, so taking it as a right control has to replace the
    // mark.
    const TimeValuePtr point = c.left(0);
    c.keyFrame(1)->setRightControl(point);
    EXPECT_EQ(point->controlType(), ControlType::rightControlType);
    const TimeValuePtr fresh = TimeValue::make(c.timeline);
    c.keyFrame(1)->setAnchor(fresh);
    EXPECT_FALSE(fresh->controlType());
    // A null point is ignored, and the anchor set just before stays.
    c.keyFrame(1)->setAnchor(nullptr);
    EXPECT_EQ(c.anchor(1), fresh) << "points are never none";
    c.settle();
}

TEST(TKTimelineModel, AddKeyFrameKeepsAnchorOrderAndTakesNoTimeTwice)
{
    TKTimelineTestCurve c({3, 1, 2});
    EXPECT_EQ(c.anchorTimes(), (std::vector<double>{1, 2, 3}));
    // Time 2 is taken, so the count stays at three.
    c.store->addAnchorToTimeline(c.timeline, 2, 5);
    EXPECT_EQ(c.timeline->keyFramesArray().size(), 3u);
    c.store->addAnchorToTimeline(c.timeline, nan, 0);
    c.store->addAnchorToTimeline(c.timeline, -inf, 0);
    c.store->addAnchorToTimeline(c.timeline, nan, 0);
    const std::vector<double> times = c.anchorTimes();
    // Three, plus minus infinity, plus both NaN. The loop-free checks below index up to 5, hence
    // the assertion.
    ASSERT_EQ(times.size(), 6u);
    EXPECT_EQ(times[0], -inf);
    EXPECT_TRUE(std::isnan(times[4]) && std::isnan(times[5])) << "NaN sorts last and equals no time";

    // Valid places are 0 to 5. Reading outside them gives null.
    EXPECT_FALSE(c.timeline->getKeyFrameAt(-1));
    EXPECT_FALSE(c.timeline->getKeyFrameAt(6));
    const KeyFramePtr other = KeyFrame::make(c.timeline);
    // Writing outside the array and writing null both change nothing, so place 0 is still filled
    // afterwards.
    c.timeline->setKeyFrame(other, 6);
    c.timeline->setKeyFrame(nullptr, 0);
    EXPECT_NE(c.timeline->getKeyFrameAt(0), nullptr);
    // The new key frame has time 0. It replaces the one at minus infinity and still sorts before
    // 1, so it stays at place 0.
    c.timeline->setKeyFrame(other, 0);
    EXPECT_EQ(c.timeline->getKeyFrameAt(0), other);
    c.settle();
}

TEST(TKTimelineModel, AddKeyFramesMatchesOneByOneInsertion)
{
    drain();
    // Times in every order, repeated, with NaN and signed zeros: the batch keeps what one-by-one
    // insertion keeps, in the same order.
    const std::vector<double> times{5, 1, 3, 1, nan, -0.0, 0.0, 4, nan, 3, -2, 7, 5, 6};
    const TimelinePtr one = Timeline::make();
    const TimelinePtr batch = Timeline::make();
    std::vector<KeyFramePtr> made;
    for (size_t k = 0; k < times.size(); ++k) {
        const KeyFramePtr a = KeyFrame::make(one);
        a->anchor()->setTime(times[k]);
        // The value records the position in the list. Where a time occurs twice, as 1 does at
        // positions 1 and 3, it tells which key frame was kept; times alone would not.
        a->anchor()->setValue(double(k));
        one->addKeyFrame(a);
        const KeyFramePtr b = KeyFrame::make(batch);
        b->anchor()->setTime(times[k]);
        b->anchor()->setValue(double(k));
        made.push_back(b);
    }
    batch->addKeyFrames(made);
    // Must stop the test on a difference, because the loop uses one size to index both arrays.
    ASSERT_EQ(one->keyFramesArray().size(), batch->keyFramesArray().size());
    for (size_t k = 0; k < one->keyFramesArray().size(); ++k)
        EXPECT_EQ(one->keyFramesArray()[k]->anchor()->value(), batch->keyFramesArray()[k]->anchor()->value()) << k;
    drain();
}

TEST(TKTimelineModel, EveryDisplayNameTellsTheStore)
{
    TKTimelineTestCurve c({0});
    CountChanges changes(c.store->timelinesCountChanged());
    // The same name twice still counts twice: the store is told of each assignment, not of each
    // change.
    c.timeline->setOutputPortDisplayName(QStringLiteral("Speed"));
    c.timeline->setOutputPortDisplayName(QStringLiteral("Speed"));
    EXPECT_EQ(changes.count, 2);
    // Without a parent store there is nobody to tell, and the call must still work.
    const TimelinePtr loose = Timeline::make();
    loose->setOutputPortDisplayName(QStringLiteral("Nobody hears"));
    EXPECT_EQ(changes.count, 2);
}

// The numbers of every point of a key frame, to see that it did not change.
std::vector<double> keyFrameNumbers(const KeyFramePtr& keyFrame)
{
    // Six numbers: anchor, left, right, each as time and value. They are compared with plain ==,
    // so a NaN among them would make a key frame differ from itself; the callers below pass key
    // frames with finite numbers.
    std::vector<double> numbers;
    for (const TimeValuePtr& point : {keyFrame->anchor(), keyFrame->leftControl(), keyFrame->rightControl()}) {
        numbers.push_back(point->time());
        numbers.push_back(point->value());
    }
    return numbers;
}

// An anchor given a new time takes its key frame, whole, to its sorted place in one step: no
// other key frame's time, value or controls change, whichever way it goes and however far.
TEST(TKTimelineModel, AMovedAnchorTakesItsKeyFrameToItsPlaceAndLeavesTheOthers)
{
    struct Case {
        const char* name;
        std::initializer_list<double> anchors;
        // Place of the moved key frame before the move.
        int64_t moved;
        double time;
        std::vector<double> expectedTimes; // after the move, in array order
        int64_t expectedPlace;             // of the moved key frame
    } cases[] = {
        {"past the last", {0, 2, 4}, 1, 5, {0, 4, 5}, 2},
        {"before the first", {0, 2, 4}, 2, -1, {-1, 0, 2}, 0},
        {"past two, down", {-2, 1, 3, 5}, 3, 0, {-2, 0, 1, 3}, 1},
        {"between its neighbours", {0, 2, 4}, 1, 3, {0, 3, 4}, 1},
        {"far beyond, as a typed 1e300", {0.25, 0.5, 0.75, 1}, 1, 1e300, {0.25, 0.75, 1, 1e300}, 3},
        {"to minus infinity", {0, 2, 4}, 2, -inf, {-inf, 0, 2}, 0},
        {"NaN goes after every time", {0, 2, 4}, 0, nan, {2, 4, nan}, 2},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        TKTimelineTestCurve c(test.anchors);
        // Different values show which key frame is which. Controls of 0.125 fit the closest
        // anchors, 0.25 apart: from 0.25 and 0.5 both ends lie exactly at 0.375, so the passes
        // have nothing to shorten and a changed control points to the move.
        for (int64_t k = 0; k < int64_t(test.anchors.size()); ++k) {
            c.anchor(k)->setValue(double(k + 1));
            c.left(k)->setTime(-0.125);
            c.right(k)->setTime(0.125);
        }
        ASSERT_TRUE(c.settle());
        // Key frames are kept by pointer, since places shift with the move.
        std::vector<std::pair<KeyFramePtr, std::vector<double>>> others;
        for (int64_t k = 0; k < int64_t(test.anchors.size()); ++k) {
            if (k != test.moved)
                others.emplace_back(c.keyFrame(k), keyFrameNumbers(c.keyFrame(k)));
        }
        // Held before the move, because test.moved may name another key frame afterwards.
        const KeyFramePtr moved = c.keyFrame(test.moved);
        const double value = moved->anchor()->value();
        moved->anchor()->setTime(test.time);
        // In place at once, before any pass.
        EXPECT_EQ(c.keyFrame(test.expectedPlace), moved);
        // The lookup by key frame has to agree with the array at once as well.
        EXPECT_EQ(c.timeline->indexOfKeyFrame(*moved), test.expectedPlace);
        EXPECT_TRUE(c.settle());
        const std::vector<double> times = c.anchorTimes();
        // The loop reads expectedTimes at the same places, so the sizes have to match first.
        ASSERT_EQ(times.size(), test.expectedTimes.size());
        for (size_t k = 0; k < times.size(); ++k)
            EXPECT_TRUE(times[k] == test.expectedTimes[k] || (std::isnan(times[k]) && std::isnan(test.expectedTimes[k]))) << k << ": " << times[k];
        EXPECT_EQ(c.keyFrame(test.expectedPlace), moved);
        EXPECT_EQ(moved->anchor()->value(), value) << "its value goes with it";
        for (const auto& [keyFrame, numbers] : others)
            EXPECT_EQ(keyFrameNumbers(keyFrame), numbers) << "another key frame changed";
    }
}

// At 100,000 key frames an anchor moved past 3,000 neighbours is in its place at once; the curve
// comes to rest after the one pass its move asked for (passes stepping it along would take
// thousands), and no other key frame changed.
TEST(TKTimelineModel, AMoveAcrossThousandsOfKeyFramesIsOneStep)
{
    // Large enough that work per neighbour or repeated passes show in the pass count or the time.
    constexpr int64_t kCount = 100000;
    TKTimelineTestCurve c({});
    std::vector<KeyFramePtr> frames;
    frames.reserve(size_t(kCount));
    for (int64_t k = 0; k < kCount; ++k)
        frames.push_back(KeyFrame::make(c.timeline, TimeValue::makeRead(c.timeline, double(k), double(k % 7)), nullptr, nullptr));
    c.timeline->setKeyFramesArray(frames);
    ASSERT_TRUE(c.settle());
    // Counts refresh announcements. Counting starts after the curve has settled, so the setup is
    // not included.
    int passes = 0;
    const TKSignalConnection counting = c.timeline->objectWillChange().connect([&](const TimelineProperty& property) {
        passes += property == TimelineProperty::refresh;
    });

    const KeyFramePtr moved = c.keyFrame(50000);
    const auto start = std::chrono::steady_clock::now();
    // The neighbours passed are 50001 to 53000, which is 3,000. Each moves down one place, and the
    // moved key frame lands at 53000.
    moved->anchor()->setTime(53000.5);
    EXPECT_TRUE(c.settle());
    const auto elapsed = std::chrono::steady_clock::now() - start;
    // The move takes well under 50 ms in a release build; this bound only catches a series of
    // passes or a walk per neighbour, on any machine.
    EXPECT_LT(elapsed, std::chrono::seconds(10)) << "the move and its passes did not come to rest in time";
    EXPECT_LE(passes, 2) << "one pass, and one that finds the curve at rest";
    EXPECT_EQ(c.keyFrame(53000), moved);
    int64_t changed = 0;
    for (int64_t k = 0; k < kCount; ++k) {
        const KeyFramePtr& frame = c.timeline->keyFramesArray()[size_t(k)];
        if (frame == moved)
            continue;
        // The time now expected at place k: place 50000 holds the key frame of time 50001, place
        // 52999 that of 53000, and outside this range nothing shifted.
        const double expectedTime = double(k < 53000 && k >= 50000 ? k + 1 : k);
        // Time, value and pointer must all match. Differences are added up, so a failure prints
        // one number and not thousands of messages.
        changed += !(frame->anchor()->time() == expectedTime && frame->anchor()->value() == double(int64_t(expectedTime) % 7) &&
                     frame == frames[size_t(expectedTime)]);
    }
    EXPECT_EQ(changed, 0) << "key frames other than the moved one changed";
}

// An array put in place out of order is sorted at once, key frames whole: readers find key frames
// by binary search at any moment.
TEST(TKTimelineModel, AnArrayPutInPlaceOutOfOrderIsSortedWhole)
{
    TKTimelineTestCurve c({0});
    std::vector<KeyFramePtr> frames;
    for (const double time : {3.0, 1.0, 2.0}) {
        const KeyFramePtr frame = KeyFrame::make(c.timeline);
        frame->anchor()->setTime(time);
        // Ten times the time, so that after sorting each value shows whether it stayed with its
        // own anchor.
        frame->anchor()->setValue(time * 10);
        frames.push_back(frame);
    }
    c.timeline->setKeyFramesArray(frames);
    EXPECT_EQ(c.anchorTimes(), (std::vector<double>{1, 2, 3})) << "sorted before any pass";
    EXPECT_TRUE(c.settle());
    EXPECT_EQ(c.anchorTimes(), (std::vector<double>{1, 2, 3}));
    for (const KeyFramePtr& frame : c.timeline->keyFramesArray())
        EXPECT_EQ(frame->anchor()->value(), frame->anchor()->time() * 10);
    // One replaced out of order in place: the same.
    const KeyFramePtr late = KeyFrame::make(c.timeline);
    late->anchor()->setTime(9);
    // Place 0 held time 1, which is gone now. The new key frame has time 9 and belongs at the end,
    // at place 2.
    c.timeline->setKeyFrame(late, 0);
    EXPECT_EQ(c.anchorTimes(), (std::vector<double>{2, 3, 9})) << "in its place before any pass";
    EXPECT_TRUE(c.settle());
    EXPECT_EQ(c.anchorTimes(), (std::vector<double>{2, 3, 9}));
    EXPECT_EQ(c.keyFrame(2), late);
}

TEST(TKTimelineModel, AnAnchorGivenATakenTimeStopsNextToItOnItsSide)
{
    // The nearest doubles beside 4 and 2. An anchor that has to move aside takes the smallest
    // possible step.
    const double below4 = std::nextafter(4.0, 0.0);
    const double above2 = std::nextafter(2.0, 3.0);
    const double max = std::numeric_limits<double>::max();
    struct Case {
        const char* name;
        std::initializer_list<double> anchors;
        int64_t moved;
        double time;
        // Moving aside goes toward where the anchor came from. Going from 2 to 4 stops just below
        // 4; if that time is taken too, it goes one step further down. Beside an infinity the next
        // free time is the largest finite number with that sign.
        double expected;
    } cases[] = {
        {"from below", {0, 2, 4}, 1, 4, below4},
        {"from above", {0, 2, 4}, 2, 2, above2},
        {"past a neighbour one step away", {0, 2, below4, 4}, 1, 4, std::nextafter(below4, 0.0)},
        {"a free time", {0, 2, 4}, 1, 3, 3},
        {"NaN equals no time", {0, 2, 4}, 1, nan, nan},
        {"infinity taken, from below", {0, 2, inf}, 1, inf, max},
        {"the lowest time taken, from above", {-inf, 2}, 1, -inf, -max},
        {"from NaN to the lowest time, taken: nothing below, so above", {-inf, nan}, 1, -inf, -max},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        TKTimelineTestCurve c(test.anchors);
        // Held as a point, because the key frame may change its place: the one given NaN goes from
        // place 1 to place 2.
        const TimeValuePtr moved = c.anchor(test.moved);
        moved->setTime(test.time);
        // Read before settling, since the time must be right as soon as setTime returns.
        const double got = moved->time();
        EXPECT_TRUE(got == test.expected || (std::isnan(got) && std::isnan(test.expected))) << got;
        EXPECT_TRUE(c.settle());
    }

    // Only anchors of the curve's key frames move aside: a control, and a point of no key frame.
    TKTimelineTestCurve c({0, 2});
    // The control's time equals the time of the second anchor, yet it is kept as given.
    c.right(0)->setTime(2);
    EXPECT_EQ(c.right(0)->time(), 2.0);
    const TimeValuePtr loose = TimeValue::make(c.timeline);
    loose->setTime(2);
    EXPECT_EQ(loose->time(), 2.0);
    EXPECT_TRUE(c.settle());
}

TEST(TKTimelineModel, PassShortensAControlAndGivesItsLengthBack)
{
    TKTimelineTestCurve c({0, 2, 4});
    // The control would end at 3, past the anchor at 2 whose left control has length 0, so the
    // pass cuts it to 2.
    c.right(0)->setTime(3);
    EXPECT_TRUE(c.settle());
    EXPECT_EQ(at(c.right(0)), std::make_pair(2.0, 0.0)) << "ends where the next left control ends";
    EXPECT_EQ(c.right(0)->backupTime(), 3.0);

    // Once the next left control lies after time 3 the control gets its length back.
    c.anchor(1)->setTime(3.5);
    EXPECT_TRUE(c.settle());
    EXPECT_EQ(c.right(0)->time(), 3.0);
}

TEST(TKTimelineModel, RefreshTasksAreNotMergedAndKeepTheirCurve)
{
    drain();
    // Watches the curve without keeping it alive. The callback below captures just the counter for
    // the same reason.
    std::weak_ptr<Timeline> weak;
    int announcements = 0;
    // Declared outside the block so that it is still connected when the tasks run.
    TKSignalConnection connection;
    {
        const TimelinePtr timeline = Timeline::make();
        weak = timeline;
        connection = timeline->objectWillChange().connect([&](const TimelineProperty& p) {
            announcements += p == TimelineProperty::refresh;
        });
        timeline->refresh();
        timeline->refresh();
    }
    // The block's own pointer is gone, so at this point the two queued tasks hold the curve.
    EXPECT_FALSE(weak.expired()) << "a scheduled task keeps its curve";
    EXPECT_EQ(drain(), 2);
    EXPECT_EQ(announcements, 2);
    // With the tasks done nothing holds the curve any more, so a task does not leave a reference
    // behind.
    EXPECT_TRUE(weak.expired());
}

TEST(TKTimelineModel, CopyAndSum)
{
    TKTimelineTestCurve c({0, 2});
    c.right(0)->setTime(0.5);
    c.right(0)->setValue(0.25);
    c.anchor(0)->setValue(1);
    c.settle();

    const TimeValuePtr copy = c.right(0)->copy();
    EXPECT_EQ(at(copy), std::make_pair(0.5, 0.25));
    EXPECT_NE(copy->id(), c.right(0)->id());
    // The original is a right control; the copy belongs to no key frame and so has no side.
    EXPECT_FALSE(copy->controlType());
    EXPECT_EQ(copy->parentTimeline(), c.timeline);
    EXPECT_TRUE(copy->limits().empty()) << "a copy is no point of the curve's key frames";
    // Collapsing the copy must not reach the point it was copied from.
    copy->collapse();
    EXPECT_EQ(c.right(0)->time(), 0.5);

    // Times and values are added separately: 0 + 0.5 and 1 + 0.25.
    const TimeValuePtr sum = c.anchor(0)->adding(*c.right(0));
    EXPECT_EQ(at(sum), std::make_pair(0.5, 1.25));
    c.settle();
}

TEST(TKTimelineModel, PointsOfAGoneCurveDoNothing)
{
    drain();
    // These outlive the helper and its store, so the points are still there when their curve is
    // gone.
    TimeValuePtr anchor;
    TimeValuePtr control;
    {
        TKTimelineTestCurve c({0, 2});
        anchor = c.anchor(0);
        control = c.right(0);
        c.store->deleteTimeline(c.timeline);
        // The helper's own pointer has to go as well, and the queue has to run, because scheduled
        // tasks keep their curve.
        c.timeline.reset();
        drain();
    }
    // Stops here if something still holds the curve, as the checks below would then test a living
    // one.
    ASSERT_FALSE(anchor->parentTimeline());
    EXPECT_TRUE(anchor->limits().empty());
    EXPECT_FALSE(control->sibling());
    anchor->deleteKeyFrame();
    anchor->collapseControls();
    anchor->spreadControls(1, 1);
    control->collapse();
    control->toggleConnectivity();
    // The control was at 0, so the refused time leaves it there.
    control->setTime(-1); // the side rule still holds
    EXPECT_EQ(control->time(), 0.0);
    anchor->setTime(4);
    EXPECT_EQ(anchor->backupTime(), 4.0);
    const TimeValuePtr copy = anchor->copy();
    EXPECT_FALSE(copy->parentTimeline());
    EXPECT_EQ(copy->time(), 4.0);
    // None of the calls above may queue a refresh, as there is no curve to correct.
    EXPECT_EQ(drain(), 0);
}

} // namespace
