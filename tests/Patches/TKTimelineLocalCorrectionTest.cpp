// The correction passes look only at the key frames around a change. Their resting state is
// compared with a reference: the pass as it was written over every pair of the curve, run on a
// copy of the curve's numbers until it changes nothing.

#include "TKTimelineTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <sstream>

using namespace tktimelinetest;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// ---- The reference: the whole-curve pass on plain numbers

struct RefPoint {
    // Relative to the anchor: with anchor 4 a left time of -1.5 ends at 2.5, and a right control
    // has a positive time.
    double time = 0.0;
    double backup = 0.0;
};

struct RefKeyFrame {
    double anchor = 0.0;
    RefPoint left;
    RefPoint right;
};

// NaN equals NaN here; with plain == a key frame without a time would differ from its own copy in
// sameNumbers. 0.0 and -0.0 are equal too.
bool same(double a, double b)
{
    return a == b || (std::isnan(a) && std::isnan(b));
}

// A strict order with NaN after the numbers: earlier(5, NaN) is true, earlier(NaN, 5) and
// earlier(NaN, NaN) are false.
bool earlier(double a, double b)
{
    return std::isnan(b) ? !std::isnan(a) : a < b;
}

// A time on the wrong side becomes 0, and so does NaN, because both comparisons fail for it. For a
// right control -1 gives 0 and 2 stays 2.
double limitedToSide(bool left, double t)
{
    return (left ? t <= 0.0 : t >= 0.0) ? t : 0.0;
}

// Looks for an offset whose rounded sum with the anchor is not past the target: at or below it
// with atMost, else at or above it. Target 3 and anchor 4 give -1 at the first try. Subtraction
// alone can round to the wrong side, and the next pass would read that as a gap and lengthen the
// control again.
double offsetEndingAt(double target, double anchor, bool atMost)
{
    double offset = target - anchor;
    const double outward = atMost ? -kInf : kInf;
    for (int k = 0; k < 64; ++k) {
        const double end = anchor + offset;
        // Written as a negation so that a NaN end stops the loop too.
        if (atMost ? !(end > target) : !(end < target))
            break;
        // The step is the larger of two units: one unit of a small offset can vanish in the sum
        // with a large anchor, and the end would not move.
        const double offsetUnit = std::abs(std::nextafter(offset, outward) - offset);
        const double endUnit = std::abs(std::nextafter(end, outward) - end);
        offset = atMost ? offset - std::max(offsetUnit, endUnit) : offset + std::max(offsetUnit, endUnit);
    }
    return offset;
}

// One pass over every pair of neighbours; whether it changed a time.
bool referencePass(std::vector<RefKeyFrame>& k)
{
    // A right control and the left control after it belong to one pair alone, so pairs do not
    // influence each other. This is why correcting only around a change can reach the same rest.
    bool changed = false;
    const auto assign = [&](RefPoint& point, double time) {
        // The backup stays as it is, so that a shortened control can return to its full length
        // later.
        changed = changed || !same(point.time, time);
        point.time = time;
    };
    for (size_t i = 1; i < k.size(); ++i) {
        RefKeyFrame& prev = k[i - 1];
        RefKeyFrame& cur = k[i];
        // The NaN tests are needed because earlier accepts a number followed by NaN.
        if (!earlier(prev.anchor, cur.anchor) || std::isnan(prev.anchor) || std::isnan(cur.anchor))
            continue;
        const double prevRightTime = prev.right.time + prev.anchor;
        const double curLeftTime = cur.anchor + cur.left.time;
        // There is a gap, so one control may get its length back, the right one first. Anchors 0
        // and 3.5, right time 2 with backup 3: 3.5 > 2 and 2 < 3, so the right time becomes 3.
        if (curLeftTime > prevRightTime) {
            if (std::abs(prev.right.time) < std::abs(prev.right.backup))
                assign(prev.right, limitedToSide(false, prev.right.backup));
            else if (std::abs(cur.left.time) < std::abs(cur.left.backup))
                assign(cur.left, limitedToSide(true, cur.left.backup));
        } else if (prevRightTime < cur.anchor) {
            // The ends touch or cross before the later anchor, so the left control gives way.
            // Anchors 0 and 4, right 3, left -2: the left becomes -1, and the next pass computes
            // -1 again.
            assign(cur.left, limitedToSide(true, offsetEndingAt(prevRightTime, cur.anchor, true)));
        } else {
            // The right control reaches the later anchor, so it is cut to where the left one ends.
            // Anchors 0 and 2, right 3, left 0 give right 2. If that end lies before the earlier
            // anchor, the offset is negative and becomes 0.
            assign(prev.right, limitedToSide(false, offsetEndingAt(curLeftTime, prev.anchor, false)));
        }
    }
    return changed;
}

std::vector<RefKeyFrame> snapshot(const Timeline& timeline)
{
    std::vector<RefKeyFrame> numbers;
    for (const KeyFramePtr& k : timeline.keyFramesArray()) {
        numbers.push_back({k->anchor()->time(),
                           {k->leftControl()->time(), k->leftControl()->backupTime()},
                           {k->rightControl()->time(), k->rightControl()->backupTime()}});
    }
    return numbers;
}

// The reference's resting state from the curve's numbers as they are now.
std::vector<RefKeyFrame> referenceRest(const Timeline& timeline)
{
    std::vector<RefKeyFrame> numbers = snapshot(timeline);
    // The bound ends the loop for numbers that keep changing.
    for (int pass = 0; pass < 10000 && referencePass(numbers); ++pass) {
    }
    return numbers;
}

::testing::AssertionResult sameNumbers(const std::vector<RefKeyFrame>& got, const std::vector<RefKeyFrame>& expected)
{
    // Compared first, because the loop indexes both arrays.
    if (got.size() != expected.size())
        return ::testing::AssertionFailure() << got.size() << " key frames, the reference has " << expected.size();
    for (size_t i = 0; i < got.size(); ++i) {
        const RefKeyFrame& a = got[i];
        const RefKeyFrame& b = expected[i];
        if (!same(a.anchor, b.anchor) || !same(a.left.time, b.left.time) || !same(a.right.time, b.right.time) ||
            !same(a.left.backup, b.left.backup) || !same(a.right.backup, b.right.backup)) {
            std::ostringstream text;
            // 17 digits tell any two different doubles apart, so a difference in the last bit
            // shows.
            text.precision(17);
            text << "key frame " << i << ": anchor " << a.anchor << " left " << a.left.time << " right " << a.right.time
                 << "; the reference: anchor " << b.anchor << " left " << b.left.time << " right " << b.right.time;
            return ::testing::AssertionFailure() << text.str();
        }
    }
    return ::testing::AssertionSuccess();
}

// ---- Random curves and edits

struct Row {
    const char* name;
    int count;
    double reach;      // how far controls reach, in spacings of the anchors (0: collapsed)
    int timeless;      // key frames with a NaN time
    int span;          // how many neighbours a move passes at most
    bool infinities;   // anchors moved to infinite times too
};

TEST(TKTimelineLocalCorrection, RestsWhereWholeCurvePassesRest)
{
    const Row rows[] = {
        {"collapsed controls, moves past many neighbours", 400, 0.0, 0, 150, false},
        {"controls out, short moves", 300, 0.7, 0, 2, false},
        {"controls out reaching past their neighbours, moves past many", 400, 3.0, 0, 150, false},
        {"NaN-time key frames present, moved to and from NaN", 300, 2.0, 25, 60, false},
        {"infinite times among controls out", 200, 1.5, 5, 40, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The seed is fixed per row, so a failing edit comes back on the next run.
        std::mt19937 random(20261217u + unsigned(row.count) + unsigned(row.span));
        const auto uniform = [&random](double low, double high) { return std::uniform_real_distribution<double>(low, high)(random); };
        const auto index = [&random](int64_t n) { return std::uniform_int_distribution<int64_t>(0, n - 1)(random); };
        TKTimelineTestCurve c({});
        std::vector<KeyFramePtr> frames;
        for (int k = 0; k < row.count; ++k) {
            // Numeric times are at least 0.4 apart and ascend; the NaN ones come first here
            // although NaN sorts last.
            const double anchor = k < row.timeless ? kNaN : double(k) + uniform(-0.3, 0.3);
            const double left = -uniform(0, row.reach), right = uniform(0, row.reach);
            frames.push_back(KeyFrame::make(c.timeline, TimeValue::makeRead(c.timeline, anchor, 0.0),
                                            TimeValue::makeRead(c.timeline, left, 0.0), TimeValue::makeRead(c.timeline, right, 0.0)));
        }
        c.timeline->setKeyFramesArray(frames);
        c.timeline->refresh(); // as the reader asks
        // Taken before settle runs the queued passes; afterwards the curve would be compared with
        // its own result.
        std::vector<RefKeyFrame> expected = referenceRest(*c.timeline);
        ASSERT_TRUE(c.settle());
        ASSERT_TRUE(sameNumbers(snapshot(*c.timeline), expected)) << "after reading";

        for (int edit = 0; edit < 80; ++edit) {
            const int64_t n = int64_t(c.timeline->keyFramesArray().size());
            const int64_t k = index(n);
            std::string what;
            switch (std::uniform_int_distribution<int>(0, 7)(random)) {
            case 0:
            case 1: {
                // Past up to `span` neighbours, either way, between two of them.
                const int64_t to = std::clamp<int64_t>(k + std::uniform_int_distribution<int64_t>(-row.span, row.span)(random), 0, n - 1);
                const double there = c.anchor(to)->time();
                const double time = std::isnan(there) ? uniform(0, row.count) : there + uniform(-0.5, 0.5);
                what = "move";
                c.anchor(k)->setTime(time);
                break;
            }
            case 2: {
                what = "move to an unusual time";
                const double times[] = {kNaN, kInf, -kInf, 1e300, -1e300};
                // index(1) can only return 0, so rows without infinities pick NaN here.
                const double time = times[index(row.infinities ? 5 : 1)];
                c.anchor(k)->setTime(std::isnan(time) || row.infinities ? time : uniform(0, row.count));
                break;
            }
            case 3:
                what = "left control";
                c.left(k)->setTime(-uniform(0, row.reach + 2));
                break;
            case 4:
                what = "right control";
                c.right(k)->setTime(uniform(0, row.reach + 2));
                break;
            case 5:
                what = "spread";
                c.anchor(k)->spreadControls(uniform(-row.reach - 1, row.reach + 1), uniform(-1, 1));
                break;
            case 6:
                what = "collapse";
                c.anchor(k)->collapseControls();
                break;
            default:
                // Deleting needs more than two key frames, so at least one pair is left to
                // correct.
                if (n > 2 && std::uniform_int_distribution<int>(0, 1)(random)) {
                    what = "delete";
                    c.anchor(k)->deleteKeyFrame();
                } else {
                    what = "add";
                    c.store->addAnchorToTimeline(c.timeline, uniform(0, row.count), 0.0);
                }
                break;
            }
            expected = referenceRest(*c.timeline);
            // A curve that did not come to rest has been emptied by settle, so there is nothing
            // left to compare.
            if (!c.settle())
                return;
            const ::testing::AssertionResult result = sameNumbers(snapshot(*c.timeline), expected);
            if (!result) {
                ADD_FAILURE() << "after edit " << edit << " (" << what << "): " << result.message();
                // Leaves this row's edits; the next row still runs with a new curve.
                break;
            }
        }
    }
}

} // namespace
