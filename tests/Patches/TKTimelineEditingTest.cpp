// The editing rules of a curve, on key frames K0, K1, K2 with anchors at 0, 2 and 4 (values 0,
// controls collapsed) unless a test says otherwise.

#include "TKTimelineTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

using namespace tktimelinetest;

namespace {

using Point = std::pair<double, double>;

// googletest builds a new fixture for each TEST_F, so a test may move, collapse or delete points
// of the curve without affecting the next one.
class TKTimelineEditing : public testing::Test {
protected:
    TKTimelineTestCurve c{0, 2, 4};
};

TEST_F(TKTimelineEditing, NeighbourLimits)
{
    EXPECT_EQ(c.anchor(1)->limits(), (std::vector<double>{4, 0})) << "upper bound first";
    EXPECT_EQ(c.anchor(0)->limits(), (std::vector<double>{2}));
    EXPECT_EQ(c.anchor(2)->limits(), (std::vector<double>{2}));
    // A control's own time is an offset from its anchor, but its limit is an absolute time: the
    // place where the facing control of the neighbouring key frame ends. K0's right control is
    // collapsed, so it ends at 0 + 0.
    EXPECT_EQ(c.left(1)->limits(), (std::vector<double>{0}));
    EXPECT_EQ(c.right(1)->limits(), (std::vector<double>{4}));
    EXPECT_TRUE(c.left(0)->limits().empty());
    EXPECT_TRUE(c.right(2)->limits().empty());
    c.left(2)->setTime(-0.5);
    // K2's left control now ends at 4 - 0.5 = 3.5, and that end, not K2's anchor, bounds K1's
    // right control.
    EXPECT_EQ(c.right(1)->limits(), (std::vector<double>{3.5}));
    c.settle();

    TKTimelineTestCurve single({1});
    EXPECT_TRUE(single.anchor(0)->limits().empty());
    EXPECT_TRUE(c.timeline->getNeighbourLimitForTimeValue(*single.anchor(0)).empty()) << "another curve's point";
}

TEST_F(TKTimelineEditing, SiblingIsTheOtherControlUnlessCollapsed)
{
    // Only the right control leaves its anchor. That makes the relation one-sided: the left
    // control finds a sibling, while the right one finds none.
    c.right(1)->setTime(1);
    c.right(1)->setValue(0.5);
    c.settle();
    EXPECT_EQ(c.left(1)->sibling(), c.right(1));
    EXPECT_FALSE(c.right(1)->sibling()) << "its left control is collapsed";
    EXPECT_FALSE(c.anchor(1)->sibling());
}

// One call of spreadControls(time, value) on the anchor of the given key frame, with the expected
// controls as offsets from their own anchors.
struct SpreadCase {
    const char* name;
    int keyFrame;
    double time, value;
    Point k0Right, k1Left, k1Right, k2Left;
};

// The sign of the time picks the control that takes the given point; the other gets both signs
// reversed. For (-0.5, 1) on K1 the left control takes (-0.5, 1) and the right one (0.5, -1). An
// end key frame changes only the control that faces its neighbour.
TEST(TKTimelineSpread, PlacesTheControlsAndTheirMirrorImage)
{
    const SpreadCase cases[] = {
        {"middle, forward", 1, 0.5, 1, {0, 0}, {-0.5, -1}, {0.5, 1}, {0, 0}},
        {"middle, backward", 1, -0.5, 1, {0, 0}, {-0.5, 1}, {0.5, -1}, {0, 0}},
        {"first: its right control only", 0, 0.5, 1, {0.5, 1}, {0, 0}, {0, 0}, {0, 0}},
        {"last: its left control only", 2, -0.5, 1, {0, 0}, {0, 0}, {0, 0}, {-0.5, 1}},
    };
    for (const SpreadCase& sc : cases) {
        SCOPED_TRACE(sc.name);
        TKTimelineTestCurve c({0, 2, 4});
        c.anchor(sc.keyFrame)->spreadControls(sc.time, sc.value);
        EXPECT_EQ(at(c.right(0)), sc.k0Right);
        EXPECT_EQ(at(c.left(1)), sc.k1Left);
        EXPECT_EQ(at(c.right(1)), sc.k1Right);
        EXPECT_EQ(at(c.left(2)), sc.k2Left);
        // The backup time is the length asked for, the time is the length in effect. They agree
        // here because no control has been shortened.
        for (const TimeValuePtr& control : {c.right(0), c.left(1), c.right(1), c.left(2)})
            EXPECT_EQ(control->backupTime(), control->time());
        // The spreads leave room between facing controls, for example K1's left end at 1.5 against
        // K0's right end at 0, so the passes must change nothing.
        EXPECT_TRUE(c.settle());
        EXPECT_EQ(at(c.left(1)), sc.k1Left) << "nothing to correct";
    }
}

TEST_F(TKTimelineEditing, SpreadTooFarIsShortenedAndLengthenedAgain)
{
    // Spreading does not clamp. K1's controls end at -0.5 and 4.5, beyond both neighbours, until
    // the passes run by settle() shorten them.
    c.anchor(1)->spreadControls(2.5, 0);
    EXPECT_EQ(at(c.left(1)), Point(-2.5, 0));
    EXPECT_EQ(at(c.right(1)), Point(2.5, 0));
    EXPECT_TRUE(c.settle());
    EXPECT_EQ(c.left(1)->time(), -2.0) << "ends where K0's right control ends";
    EXPECT_EQ(c.right(1)->time(), 2.0) << "ends where K2's left control ends";
    // Shortening leaves the backup alone; without it the length asked for would be lost and the
    // control could not grow again.
    EXPECT_EQ(c.left(1)->backupTime(), -2.5);
    EXPECT_EQ(c.right(1)->backupTime(), 2.5);

    // With K2 at 10 the right control may end at 2 + 2.5 = 4.5 again and gets its full length back
    // from the backup. K0 has not moved, so the left control stays at -2.
    c.anchor(2)->setTime(10);
    EXPECT_TRUE(c.settle());
    EXPECT_EQ(c.right(1)->time(), 2.5);
    EXPECT_EQ(c.left(1)->time(), -2.0);
}

TEST_F(TKTimelineEditing, SpreadLeftControlIsShortenedToThePreviousRightControl)
{
    c.right(1)->setTime(1.5);
    // K2's left control would end at 4 - 1.5 = 2.5, but K1's right control already ends at 2 + 1.5
    // = 3.5. The left one gives way and gets 3.5 - 4 = -0.5.
    c.anchor(2)->spreadControls(-1.5, 0);
    EXPECT_TRUE(c.settle());
    EXPECT_EQ(c.left(2)->time(), -0.5);
    EXPECT_EQ(c.left(2)->backupTime(), -1.5);
    EXPECT_EQ(c.right(1)->time(), 1.5);
}

TEST_F(TKTimelineEditing, CollapseControls)
{
    c.anchor(1)->spreadControls(0.5, 1);
    c.settle();
    c.anchor(1)->collapseControls();
    for (const TimeValuePtr& control : {c.left(1), c.right(1)}) {
        EXPECT_EQ(at(control), Point(0, 0));
        // The backup has to be cleared with the time, as a pass lengthens a control towards its
        // backup and would otherwise undo the collapse.
        EXPECT_EQ(control->backupTime(), 0.0);
    }
    EXPECT_TRUE(c.settle());
    EXPECT_EQ(at(c.right(1)), Point(0, 0)) << "a later pass does not spread them again";
    c.left(1)->collapseControls(); // a control is no anchor
}

TEST_F(TKTimelineEditing, CollapseOneControl)
{
    c.anchor(1)->spreadControls(0.5, 1);
    c.anchor(0)->spreadControls(0.25, 1);
    c.settle();
    // Collapsing one control is not mirrored: its sibling keeps its point, unlike
    // collapseControls() on the anchor, which resets both.
    c.right(1)->collapse();
    EXPECT_EQ(at(c.right(1)), Point(0, 0));
    EXPECT_EQ(at(c.left(1)), Point(-0.5, -1));
    EXPECT_EQ(at(c.right(0)), Point(0.25, 1));
    c.anchor(0)->collapse(); // an anchor is no control
    EXPECT_EQ(at(c.right(0)), Point(0.25, 1));
    c.settle();
}

TEST_F(TKTimelineEditing, ToggleConnectivity)
{
    // The call on either control changes the flag of both controls of that key frame, and of no
    // neighbour.
    c.left(1)->toggleConnectivity();
    EXPECT_FALSE(c.left(1)->isConnected());
    EXPECT_FALSE(c.right(1)->isConnected());
    EXPECT_TRUE(c.left(0)->isConnected());
    c.right(1)->toggleConnectivity();
    EXPECT_TRUE(c.left(1)->isConnected());
    EXPECT_TRUE(c.right(1)->isConnected());
    // Flags that differ are made equal again; the left one decides.
    c.right(1)->setConnected(false);
    // The left flag is true and the right one false, so both become the opposite of the left one:
    // false. Were the right one to decide, both would end up true.
    c.right(1)->toggleConnectivity();
    EXPECT_FALSE(c.left(1)->isConnected());
    EXPECT_FALSE(c.right(1)->isConnected());
    c.anchor(1)->toggleConnectivity();
    EXPECT_FALSE(c.left(1)->isConnected());
    EXPECT_EQ(drain(), 0) << "the flag asks for no refresh";
}

TEST_F(TKTimelineEditing, DeleteKeyFrames)
{
    // Held by pointer because the indices shift once K1 is gone.
    const KeyFramePtr k0 = c.keyFrame(0);
    const KeyFramePtr k2 = c.keyFrame(2);
    c.left(1)->deleteKeyFrame(); // a control is no anchor
    // The ignored call has asked for no refresh. This also makes the count of 1 below belong to
    // the real deletion alone.
    EXPECT_EQ(drain(), 0);
    c.anchor(1)->deleteKeyFrame();
    EXPECT_EQ(c.timeline->keyFramesArray(), (std::vector<KeyFramePtr>{k0, k2}));
    EXPECT_EQ(drain(), 1);
    c.anchor(0)->deleteKeyFrame();
    // Index 0 now means the former K2, so the repeated line removes the last key frame and the
    // passes below meet an empty curve.
    c.anchor(0)->deleteKeyFrame();
    EXPECT_TRUE(c.timeline->keyFramesArray().empty());
    c.settle();
}

// The cases where a time on the wrong side of an anchor would be assigned again and again: each
// series of passes comes to rest.
TEST_F(TKTimelineEditing, SpreadingTheEndsOutwardComesToRest)
{
    // K0 has only its right control to spread, so that control gets -0.5 itself instead of a
    // mirror image. A right control may not lie before its anchor, hence the time stays 0. K2's
    // left control is the same case with the sign reversed.
    c.anchor(0)->spreadControls(-0.5, 1);
    EXPECT_EQ(at(c.right(0)), Point(0, 1)) << "the time is refused, the value taken";
    EXPECT_EQ(c.right(0)->backupTime(), 0.0);
    c.anchor(2)->spreadControls(0.5, 1);
    EXPECT_EQ(at(c.left(2)), Point(0, 1));
    EXPECT_EQ(c.left(2)->backupTime(), 0.0);
    EXPECT_TRUE(c.settle());
    EXPECT_EQ(at(c.right(0)), Point(0, 1));
}

TEST_F(TKTimelineEditing, ControlsReachingBackPastTheirNeighbourComeToRest)
{
    // K0's right control reaches K1's anchor while K1's left control reaches back before K0's
    // anchor: the right control would be given -1.
    c.right(0)->setTime(3);
    // The controls now end at 3 and at 2 - 3 = -1. Ending the right one at -1 would put it before
    // its own anchor, so it stops at offset 0, and the left one is then shortened to end there
    // too: 0 - 2 = -2.
    c.left(1)->setTime(-3);
    EXPECT_TRUE(c.settle());
    EXPECT_EQ(c.right(0)->time(), 0.0);
    EXPECT_EQ(c.left(1)->time(), -2.0);
    EXPECT_EQ(c.right(0)->backupTime(), 3.0);
}

TEST(TKTimelineWrongSide, ReadControlOnTheWrongSideComesToRest)
{
    drain();
    const TimelinesPtr store = Timelines::make();
    const auto point = [](double time) {
        return TKValue(TKDictionary::make({{Timelines::keyFramesVectorTime, time}, {Timelines::keyFramesVectorValue, 0.0}}));
    };
    // The second key frame's left control is stored at +0.5, after its anchor. Reading accepts
    // this, though setTime() would refuse it, which makes it the way to get such a control into a
    // curve.
    const auto keyFrames = TKMakeArray({
        TKDictionary::make({{Timelines::keyFramesAnchorKey, point(0)}}),
        TKDictionary::make({{Timelines::keyFramesAnchorKey, point(2)}, {Timelines::keyFramesLeftControlKey, point(0.5)}}),
    });
    store->setToTimelines({TKDictionary::make({{Timelines::keyFramesKey, keyFrames}})});
    const TimelinePtr timeline = store->timelineAt(0);
    ASSERT_TRUE(timeline);
    EXPECT_TRUE(settle(*timeline));
    const TimeValuePtr left = timeline->getKeyFrameAt(1)->leftControl();
    EXPECT_EQ(left->time(), 0.5) << "a read time stays as read";

    // A refused time normally leaves the previous one in place, but 0.5 is itself on the wrong
    // side, so the control falls back to 0, the one offset valid on both sides.
    left->setTime(0.7);
    EXPECT_EQ(left->time(), 0.0) << "refused, and the previous time was refused too";
    EXPECT_EQ(left->backupTime(), 0.0);
    EXPECT_TRUE(settle(*timeline));
    EXPECT_EQ(left->time(), 0.0);
}

TEST(TKTimelineWrongSide, NonFiniteAnchorsComeToRest)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // NaN compares unequal even to itself, and infinity minus infinity is NaN, so a correction
    // that compares or subtracts such times might never find its work done.
    for (const double time : {nan, inf, -inf}) {
        SCOPED_TRACE(time);
        TKTimelineTestCurve c({0, 2, 4});
        c.anchor(1)->spreadControls(0.5, 1);
        c.anchor(1)->setTime(time);
        EXPECT_TRUE(c.settle());
        for (int k = 0; k < 3; ++k) {
            EXPECT_FALSE(std::isnan(c.left(k)->time()));
            EXPECT_FALSE(std::isnan(c.right(k)->time()));
        }
    }
}

TEST(TKTimelineWrongSide, ControlsThatMeetAfterRoundingComeToRest)
{
    // Shortened controls end exactly where their neighbours end even where anchor + offset
    // rounds: the next pass finds them met and leaves them.
    TKTimelineTestCurve c({0.1, 0.3, 1e17 + 0.7});
    // K1's left control ends near 0.03 and K0's right control, set next, near 0.4. They overlap
    // and must be shortened at anchors whose sums are not exact in binary.
    c.anchor(1)->spreadControls(0.27, 0);
    c.right(0)->setTime(0.3);
    EXPECT_TRUE(c.settle());
    // Compares the two ends as absolute times. Equality is not demanded, only that rounding has
    // opened no gap between them.
    EXPECT_LE(c.anchor(1)->time() + c.left(1)->time(), c.anchor(0)->time() + c.right(0)->time());
}

// ---- Corrections end, and leave the anchors in order

enum class Moved { anchor, left, right };

// The time is absolute for an anchor and an offset from the anchor for a control. The key frame is
// an index into the order at the moment the edit is applied.
struct CurveEdit {
    Moved point;
    int64_t keyFrame;
    double time;
};

TimeValuePtr editedPoint(const TKTimelineTestCurve& c, const CurveEdit& edit)
{
    switch (edit.point) {
    case Moved::anchor: return c.anchor(edit.keyFrame);
    case Moved::left: return c.left(edit.keyFrame);
    case Moved::right: return c.right(edit.keyFrame);
    }
    return nullptr;
}

// The anchors ascend strictly and every control keeps to its side.
::testing::AssertionResult orderedCurve(const TKTimelineTestCurve& c)
{
    const std::vector<double> times = c.anchorTimes();
    for (size_t i = 1; i < times.size(); ++i) {
        // Written as a negated less-than so that a NaN time fails as well as equal or descending
        // ones.
        if (!(times[i - 1] < times[i]))
            return ::testing::AssertionFailure() << "anchor " << i - 1 << " at " << times[i - 1] << " after anchor " << i
                                                 << " at " << times[i];
    }
    for (int64_t i = 0; i < int64_t(times.size()); ++i) {
        // Offset 0, a collapsed control, counts as being on the right side for both controls.
        if (c.left(i)->time() > 0 || c.right(i)->time() < 0)
            return ::testing::AssertionFailure() << "a control of key frame " << i << " on the wrong side";
    }
    return ::testing::AssertionSuccess();
}

// Far more announcements than any series of passes of these small curves needs.
constexpr int kPassBound = 200;

TEST(TKTimelineCorrections, EditsStraddlingZeroAndTakenTimesComeToRestInOrder)
{
    const struct {
        const char* name;
        std::initializer_list<double> anchors;
        std::vector<CurveEdit> edits;
        std::vector<double> expectedAnchors;
    } cases[] = {
        {"controls crossing over an anchor pair on either side of 0",
         {-5.4248, 4.0280},
         {{Moved::right, 0, 18.0285}, {Moved::left, 1, -0.6118}},
         {-5.4248, 4.0280}},
        {"right control shortened across 0",
         {-3.2451, 1.517},
         {{Moved::right, 0, 10.9617}, {Moved::left, 1, -0.3449}},
         {-3.2451, 1.517}},
        {"right control shortened across 0, long way",
         {-6.4748, 9.931},
         {{Moved::right, 0, 43.3745}, {Moved::left, 1, -4.669}},
         {-6.4748, 9.931}},
        {"left control shortened across 0",
         {-1.1034, 1.6229},
         {{Moved::right, 0, 0.1374}, {Moved::left, 1, -3.1667}},
         {-1.1034, 1.6229}},
        {"left control reaching back past 0",
         {-3.3, 0.7},
         {{Moved::left, 1, -9.1}, {Moved::right, 0, 2.2}},
         {-3.3, 0.7}},
        {"tiny anchors on either side of 0",
         {-1e-300, 3e-300},
         {{Moved::right, 0, 1e-299}, {Moved::left, 1, -7e-300}},
         {-1e-300, 3e-300}},
        {"moved before the first, then a taken time reached from above",
         {0, 2, 4, 6},
         {{Moved::anchor, 1, -0.5}, {Moved::anchor, 3, 4}},
         {-0.5, 0, 4, std::nextafter(4.0, 5.0)}},
        {"a taken time first, then moved back past a neighbour",
         {0, 2, 4, 6},
         {{Moved::anchor, 1, 0}, {Moved::anchor, 3, 3}},
         {0, std::nextafter(0.0, 1.0), 3, 4}},
        {"an anchor moved past two others",
         {-2, 1, 3, 5},
         {{Moved::anchor, 0, 6}},
         {1, 3, 5, 6}},
        {"one time given to three anchors from below, each the first in its turn",
         {0, 2, 4, 6},
         {{Moved::anchor, 0, 7}, {Moved::anchor, 0, 6}, {Moved::anchor, 0, 6}},
         {std::nextafter(std::nextafter(6.0, 0.0), 0.0), std::nextafter(6.0, 0.0), 6, 7}},
    };
    // All edits of a case are made before any pass is run. A taken time moves to the next free
    // double on the side the anchor came from: 6 moved to 4 lands just above 4. In the last case 0
    // goes to 7, then 2 to just below 6, then 4 one double lower, since each move reorders the
    // curve and makes another anchor the first.
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        TKTimelineTestCurve c(test.anchors);
        for (const CurveEdit& edit : test.edits)
            editedPoint(c, edit)->setTime(edit.time);
        EXPECT_TRUE(settle(*c.timeline, kPassBound));
        // Exact comparison is intended: the expected times differ by single doubles, and
        // correcting controls must not shift an anchor at all.
        EXPECT_EQ(c.anchorTimes(), test.expectedAnchors);
        EXPECT_TRUE(orderedCurve(c));
    }
}

TEST(TKTimelineCorrections, RandomEditsComeToRestInOrder)
{
    // A fixed seed repeats the same edits on each run. The distributions are left to the standard
    // library, so another library may draw other edits from it.
    std::mt19937 random(20240613);
    const auto uniform = [&random](double low, double high) { return std::uniform_real_distribution<double>(low, high)(random); };
    // One curve takes all the edits, so each starts from the shortened controls and backups that
    // the earlier ones left. The anchors lie on both sides of 0, where sums of anchor and offset
    // lose digits.
    TKTimelineTestCurve c({-5.4248, -0.3, 0.2, 4.028, 9});
    const int64_t count = int64_t(c.anchorTimes().size());
    for (int edit = 0; edit < 10000; ++edit) {
        const int64_t k = std::uniform_int_distribution<int64_t>(0, count - 1)(random);
        switch (std::uniform_int_distribution<int>(0, 5)(random)) {
        case 0: c.anchor(k)->setTime(uniform(-10, 10)); break;
        // Wraps round, so the last anchor is given the time of the first and has to pass all the
        // others.
        case 1: c.anchor(k)->setTime(c.anchor((k + 1) % count)->time()); break; // a taken time
        case 2: c.left(k)->setTime(uniform(-20, 0)); break;
        case 3: c.right(k)->setTime(uniform(0, 20)); break;
        case 4: c.anchor(k)->spreadControls(uniform(-20, 20), uniform(-1, 1)); break;
        default:
            // Lengthens two facing controls before any pass runs, so they often overlap. For the
            // last key frame the index wraps, and the two outermost controls are moved instead.
            c.right(k)->setTime(uniform(0, 20));
            c.left((k + 1) % count)->setTime(uniform(-20, 0));
            break;
        }
        // The curve has to settle before its order is judged. Stopping at the first failure keeps
        // later edits from building on a broken curve; an empty message means the order held but
        // the passes did not come to rest.
        if (!settle(*c.timeline, kPassBound) || !orderedCurve(c)) {
            ADD_FAILURE() << "after edit " << edit << ": " << orderedCurve(c).message();
            return;
        }
    }
}

} // namespace
