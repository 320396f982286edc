/*
 * Drives the Random patch through chosen frame times and compares its output with the random
 * numbers it drew. randomPatch installs a recording source and the bounds before the first frame;
 * a test then renders, reads value(h) and looks up the draws by index. Copies of the source share
 * one list, so the test sees what the patch draws. intervalOf gives the expected time between two
 * targets, from which the tests predict how often a draw is due. Where exact numbers do not
 * matter, the patch keeps its own source and only the range is checked.
 */
#include "TKValuePatchTestSupport.h"

#include "Patches/Numeric/TKPatchRandom.h"
#include "TKNonFiniteNumbers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace tkvaluetest;

namespace {

using tknumbers::inf;
// The width from -dmax to dmax overflows to infinity, while the width from -dmax / 2 to dmax / 2
// is exactly dmax and still finite. The bounds tests use both sides of that limit.
constexpr double dmax = std::numeric_limits<double>::max();

TKDictionaryPtr randomSettings(double variability)
{
    return TKDictionary::make({{TKPatchRandom::VariabilityKey, variability}});
}

// A stand-in for the system's generator: walks through fractions of the range and records every
// draw.
struct FakeSource {
    struct Draw {
        // The bounds are recorded as the patch passed them, which shows whether it sorted them
        // first.
        double low, high, value;
    };
    // Shared with every function source() returns. The patch stores such a function and the fake
    // is moved around with its Driven, yet both keep using this one list.
    std::shared_ptr<std::vector<Draw>> draws = std::make_shared<std::vector<Draw>>();

    TKPatchRandom::RandomSource source() const
    {
        return [draws = draws](double low, double high) {
            static constexpr double fractions[] = {0.5, 0.0, 1.0, 0.25, 0.875, 0.125};
            // The number of draws so far selects the fraction, so it is read before the new draw
            // is added. For a range of 0 to 8 the values are 4, 0, 8, 2, 7, 1 and then 4 again.
            // Neighbouring draws always differ unless the range has no width, so easing between
            // them is visible, and both bounds are reached.
            const double value = low + (high - low) * fractions[draws->size() % std::size(fractions)];
            draws->push_back({low, high, value});
            return value;
        };
    }
    size_t count() const { return draws->size(); }
    // Counts from 0 and is not checked, so the index must be below count().
    double value(size_t index) const { return (*draws)[index].value; }
};

struct Driven {
    TKValuePatchHarness h;
    FakeSource fake;
};

Driven randomPatch(double variability, double min = 0.0, double max = 1.0)
{
    // The source is replaced before any frame is rendered, so draw 0 is the patch's first. The
    // bounds are passed on as given, in any order and also when not finite.
    Driven d{TKValuePatchHarness::make<TKPatchRandom>(randomSettings(variability)), {}};
    d.h.patchAs<TKPatchRandom>().setRandomSource(d.fake.source());
    d.h.setInput(TKPatchRandom::MinInputPortKey, min);
    d.h.setInput(TKPatchRandom::MaxInputPortKey, max);
    return d;
}

double value(const TKValuePatchHarness& h)
{
    return h.output(TKPatchRandom::ValueOutputPortKey).toDouble();
}

// The interval between targets, in seconds.
double intervalOf(double variability)
{
    // For 0.5 this is (1 / 0.062 - 14) / 60, about 0.0355 s, or a little over two frames at 60 per
    // second. For 0.55 it falls to about 0.0154 s, less than one frame. From a variability of
    // about 0.6 on it is negative, so only the eased cases may use it.
    return (1.0 / ((variability * 100.0 + 12.0) / 1000.0) - 14.0) / 60.0;
}

TEST(TKPatchRandomTest, IdentityPortsAndSetting)
{
    auto h = TKValuePatchHarness::make<TKPatchRandom>(randomSettings(0.25));
    EXPECT_TRUE(h.importErrors().empty());
    const TKPatchClass& record = h.patch().patchClass();
    EXPECT_EQ(record.localizedName, "Random");
    EXPECT_EQ(record.localizedDescription, "This patch generates random values in a given range.\n\t\t\n"
                                           "The variability of the generated random values can be set in the patch's settings.");
    EXPECT_EQ(h.patch().executionMode(), TKPlugInExecutionMode::kTKPlugInExecutionModeProvider);
    h.patch().setTimeMode(TKPlugInTimeMode::kTKPlugInTimeModeNone);
    // The request for no time mode is ignored: the patch needs the time to place its targets.
    EXPECT_EQ(h.patch().timeMode(), TKPlugInTimeMode::kTKPlugInTimeModeTimeBase);
    EXPECT_EQ(h.patch().getValueForInputKey(TKPatchRandom::MinInputPortKey).toDouble(), 0.0);
    EXPECT_EQ(h.patch().getValueForInputKey(TKPatchRandom::MaxInputPortKey).toDouble(), 1.0);
    EXPECT_EQ(h.inputKeys(), (QStringList{"Min", "Max"}));
    EXPECT_EQ(h.outputKeys(), QStringList{"Value"});
    EXPECT_EQ(h.patchAs<TKPatchRandom>().variability(), 0.25);
}

TEST(TKPatchRandomTest, MissingOrNonNumericVariabilityIsReported)
{
    const std::vector<ImportReport> missing{
        {TKImportErrorType::missingIvar, "Can't find Ivar 'variability' for Random patch."}};
    // No settings at all, a number given as a string and a key with a capital V all count as
    // missing. Each is reported once and the patch goes on with 0.5.
    for (const TKDictionaryPtr& settings :
         {TKDictionaryPtr(), TKDictionary::make({{TKPatchRandom::VariabilityKey, "0.3"}}), TKDictionary::make({{"Variability", 0.3}})}) {
        auto h = TKValuePatchHarness::make<TKPatchRandom>(settings);
        EXPECT_EQ(h.importErrors(), missing);
        EXPECT_EQ(h.patchAs<TKPatchRandom>().variability(), 0.5);
    }
    // An integer is accepted as a number, and a value above 1 is kept without clamping.
    EXPECT_EQ(TKValuePatchHarness::make<TKPatchRandom>(TKDictionary::make({{TKPatchRandom::VariabilityKey, 2}})).patchAs<TKPatchRandom>().variability(), 2.0);
}

TEST(TKPatchRandomTest, TargetsAtTheIntervalEaseWithinTheRange)
{
    auto [h, fake] = randomPatch(0.5, -2.0, 6.0);
    const double interval = intervalOf(0.5);
    EXPECT_NEAR(interval, 0.0355, 0.0001);
    std::vector<double> drawTimes;
    int moves = 0;
    // Ten seconds at 60 frames per second. The times start at 1/60 and not at 0, so the first
    // target time is 1/60 as well, which the expected count below takes into account.
    for (int k = 1; k <= 600; ++k) {
        const double t = k / 60.0;
        const size_t before = fake.count();
        const double previous = value(h);
        h.renderFrame(t);
        const double v = value(h);
        ASSERT_GE(v, -2.0) << t;
        ASSERT_LE(v, 6.0) << t;
        // However many target times have passed, one frame draws at most once.
        ASSERT_LE(fake.count(), before + 1) << t;
        if (fake.count() > before)
            drawTimes.push_back(t);
        // Before the first frame the output is not yet a target, so the step into frame 1 is no
        // movement to count.
        if (k > 1 && v != previous)
            ++moves;
        // From the second draw on the output runs from the last target but one to the last, and
        // easing must not overshoot either.
        if (fake.count() >= 2) {
            // Between the last two targets.
            const double a = fake.value(fake.count() - 2);
            const double b = fake.value(fake.count() - 1);
            ASSERT_GE(v, std::min(a, b)) << t;
            ASSERT_LE(v, std::max(a, b)) << t;
        }
    }
    // A target at each of the first two frames (the first has no segment yet), then at the first
    // frame at or after each target time: every second or third frame at 60 frames per second. A
    // target time that falls on a frame ends its segment there, and the next frame draws again.
    ASSERT_GT(drawTimes.size(), 3u);
    EXPECT_EQ(drawTimes[0], 1.0 / 60.0);
    EXPECT_EQ(drawTimes[1], 2.0 / 60.0);
    for (size_t k = 2; k < drawTimes.size(); ++k) {
        // Rounding removes the small error of the times, leaving whole frames. An interval of 2.13
        // frames gives gaps of two or three; the check also allows one.
        const double frames = std::round((drawTimes[k] - drawTimes[k - 1]) * 60.0);
        EXPECT_TRUE(frames >= 1 && frames <= 3) << drawTimes[k];
    }
    // One interval fits 281.3 times into the 9.983 s after the first frame, so about 283 draws are
    // expected, give or take one.
    EXPECT_NEAR(double(drawTimes.size()), 2.0 + (10.0 - 1.0 / 60.0) / interval, 1.0);
    EXPECT_GT(moves, 500); // eased: the value moves between the targets
}

TEST(TKPatchRandomTest, VariabilityChoosesEasedOrPerFrameDraws)
{
    struct Case {
        double variability;
        bool eased;
    };
    // The switch lies between 0.54 and 0.55, where the interval drops below one frame. Zero,
    // negative and NaN variabilities draw in every frame as well, although the formula would give
    // more than a second for 0; 1e-9 is already eased.
    const Case cases[] = {{0.0, false}, {1.0, false}, {0.55, false}, {-0.3, false}, {double(NAN), false},
                          {0.54, true}, {0.5, true},  {0.1, true},   {1e-9, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.variability);
        auto [h, fake] = randomPatch(c.variability);
        for (int k = 0; k < 120; ++k)
            h.renderFrame();
        if (c.eased) {
            EXPECT_LT(fake.count(), 120u);
            // Frames from time 0: the first two leave the segment empty, the third starts it.
            EXPECT_NEAR(double(fake.count()), 3.0 + (h.lastFrameTime() - 1.0 / 60.0) / intervalOf(c.variability), 1.0);
        } else {
            // One draw for each of the 120 frames, and the output is the newest draw itself,
            // without easing.
            EXPECT_EQ(fake.count(), 120u);
            EXPECT_EQ(value(h), fake.value(119));
        }
    }
    EXPECT_NEAR(intervalOf(0.54), 0.0192, 0.0001);
}

// With no width every draw is 3. Easing from 3 to 3 must then give exactly 3, with no rounding
// error from the blend, so the comparison has no tolerance. The variabilities cover two eased
// intervals and drawing in every frame.
TEST(TKPatchRandomTest, EqualBoundsGiveThatValueInEveryFrame)
{
    for (const double variability : {0.5, 0.05, 1.0}) {
        auto h = TKValuePatchHarness::make<TKPatchRandom>(randomSettings(variability));
        h.setInput(TKPatchRandom::MinInputPortKey, 3.0);
        h.setInput(TKPatchRandom::MaxInputPortKey, 3.0);
        for (int k = 0; k < 30; ++k) {
            h.renderFrame();
            ASSERT_EQ(value(h), 3.0) << variability << " frame " << k;
        }
    }
}

TEST(TKPatchRandomTest, BoundsOutOfOrderOrUnusable)
{
    struct Case {
        const char* name;
        double min, max;
        bool draws;
        // Only meaningful when draws is true.
        double low, high; // the range drawn from
    };
    const Case cases[] = {
        {"ordered", 1, 4, true, 1, 4},
        {"min above max", 4, 1, true, 1, 4},
        {"widest finite", -dmax / 2, dmax / 2, true, -dmax / 2, dmax / 2},
        {"width overflows", -dmax, dmax, false, 0, 0},
        {"infinite max", 0, inf, false, 0, 0},
        {"infinite min", -inf, 0, false, 0, 0},
        {"NaN max", 2, NAN, false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Variability 1.0 draws in every frame, so a single frame is enough and its output is the
        // draw itself.
        auto [h, fake] = randomPatch(1.0, c.min, c.max);
        h.renderFrame();
        if (c.draws) {
            ASSERT_EQ(fake.count(), 1u);
            // The patch hands over the smaller bound first: min 4 and max 1 arrive as 1 and 4, and
            // the first draw is 2.5.
            EXPECT_EQ((*fake.draws)[0].low, c.low);
            EXPECT_EQ((*fake.draws)[0].high, c.high);
            EXPECT_EQ(value(h), fake.value(0));
        } else {
            EXPECT_EQ(fake.count(), 0u);
            // With a width that is not finite the minimum input is passed through as it is: 2 for
            // a NaN maximum, and minus infinity when that is the minimum.
            EXPECT_EQ(value(h), c.min);
        }
    }
}

TEST(TKPatchRandomTest, StartUpFramesOutputTheTarget)
{
    // The first frame, and the second when the time starts at 0, lie on both ends of their
    // segment: the target is the value.
    auto [h, fake] = randomPatch(0.5, 0.0, 8.0);
    h.renderFrame(0.0);
    ASSERT_EQ(fake.count(), 1u);
    EXPECT_EQ(value(h), fake.value(0));
    h.renderFrame(1.0 / 60.0);
    ASSERT_EQ(fake.count(), 2u);
    EXPECT_EQ(value(h), fake.value(1));
    // The draws so far are 4 and 0, and this frame adds 8. It is the first to lie strictly inside
    // a segment, so the output is above 0 and below 8.
    h.renderFrame(2.0 / 60.0);
    ASSERT_EQ(fake.count(), 3u);
    EXPECT_GT(value(h), std::min(fake.value(1), fake.value(2)));
    EXPECT_LT(value(h), std::max(fake.value(1), fake.value(2)));
}

TEST(TKPatchRandomTest, TimeGoingBackHoldsTheStartValue)
{
    auto [h, fake] = randomPatch(0.1);
    // Steps of 0.5 are exact in binary, so the loop really ends at 100. Targets are about 0.524 s
    // apart here.
    for (double t = 0.5; t <= 100.0; t += 0.5)
        h.renderFrame(t);
    const size_t draws = fake.count();
    // The last draw is the end of the current segment, so the one before it is the start.
    const double startValue = fake.value(draws - 2);
    h.renderFrame(0.0);
    EXPECT_EQ(value(h), startValue);
    h.renderFrame(50.0);
    EXPECT_EQ(value(h), startValue);
    // Times before the segment neither draw nor move it, so playback can jump back without using
    // up random numbers.
    EXPECT_EQ(fake.count(), draws);
    // Back in the segment it eases again, and past its end it draws.
    h.renderFrame(101.0);
    EXPECT_EQ(fake.count(), draws + 1);
}

TEST(TKPatchRandomTest, JumpsAndNonFiniteTimesDoNotHang)
{
    auto [h, fake] = randomPatch(0.5);
    h.renderFrame(0.1);
    h.renderFrame(0.2);
    const size_t draws = fake.count();
    // 10^12 s ahead: one step to the next target, which the value has reached.
    h.renderFrame(1e12);
    EXPECT_EQ(fake.count(), draws + 1);
    EXPECT_EQ(value(h), fake.value(draws));
    // A step of 0.05 s is longer than the interval of 0.0355 s, so the next target time has
    // certainly passed.
    h.renderFrame(1e12 + 0.05);
    EXPECT_EQ(fake.count(), draws + 2);

    // A time that is no number or infinite holds the output and draws nothing.
    const double held = value(h);
    for (const double t : {inf, double(NAN), -inf}) {
        h.renderFrame(t);
        EXPECT_EQ(value(h), held) << t;
    }
    EXPECT_EQ(fake.count(), draws + 2);
    // Goes on right where the finite times stopped. Had an infinite or NaN time been stored as a
    // target time, no further draw would come.
    h.renderFrame(1e12 + 0.1);
    EXPECT_EQ(fake.count(), draws + 3);
    // Times where single precision cannot tell the segment's ends apart.
    h.renderFrame(1e300);
    h.renderFrame(1e300 * 10);
    EXPECT_TRUE(std::isfinite(value(h)));
}

// Adding intervals one by one must give the same double as the function for moderate distances;
// for long ones a loop would take far too long. Near 1e20 doubles lie 16384 apart, so adding 1e-3
// changes nothing and such a loop would never end. There the function returns the requested time
// itself.
TEST(TKPatchRandomTest, CatchUpStepsOrJumpsToTheFirstTargetAtOrAfterTheTime)
{
    const double interval = intervalOf(0.5);
    // Moderate counts: as adding the interval step by step.
    for (const double t : {0.0, 0.01, 0.5, 3.0, 30.0}) {
        double stepped = 0.0;
        // At time 0 nothing is added and the start is the answer. For 0.01 one step is needed,
        // giving about 0.0355, and for 30.0 there are 846. The comparison is exact, so the
        // rounding of each addition has to match too.
        while (stepped < t)
            stepped += interval;
        EXPECT_EQ(TKPatchRandom::firstStepReaching(0.0, t, interval), stepped) << t;
    }
    // A start already beyond the time comes back unchanged; the function never steps backwards.
    EXPECT_EQ(TKPatchRandom::firstStepReaching(5.0, 2.0, interval), 5.0);
    // Long ways in one go: at or after the time, less than an interval beyond it.
    for (const double t : {1e6, 1e12, 1e18, 1e300}) {
        const double next = TKPatchRandom::firstStepReaching(0.25, t, interval);
        EXPECT_GE(next, t) << t;
        // At 1e18 neighbouring doubles are 128 apart, so no result can be kept within one interval
        // of the time. The relative term allows for that; at 1e6 and 1e12 the interval is the
        // larger limit.
        EXPECT_LE(next - t, std::max(interval, t * 1e-15)) << t;
    }
    // An interval too small to move the time.
    EXPECT_EQ(TKPatchRandom::firstStepReaching(1e20, 1e20 + 65536.0, 1e-3), 1e20 + 65536.0);
}

TEST(TKPatchRandomTest, ChangingTheVariabilityStartsANewSegment)
{
    auto [h, fake] = randomPatch(0.1);
    h.renderFrame(1.0);
    h.renderFrame(1.1);
    const size_t draws = fake.count();
    // The target drawn at 1.1. With targets 0.524 s apart it is still ahead at 1.15, so the value
    // has not reached it when the variability changes.
    const double current = fake.value(draws - 1);
    h.patchAs<TKPatchRandom>().setVariability(0.2);
    // The new segment starts at the current target time, ahead: the value jumps to the current
    // target and holds it.
    h.renderFrame(1.15);
    EXPECT_EQ(fake.count(), draws + 1);
    EXPECT_EQ(value(h), current);
}

TEST(TKPatchRandomTest, SystemSourceDrawsInTheClosedRange)
{
    struct Range {
        double low, high;
    };
    // Includes a range without width, two neighbouring doubles with nothing between them, and
    // widths up to the largest double, where rounding or overflow could push a draw past a bound.
    const Range ranges[] = {{0, 1}, {-5, -5}, {3, 3.0000000000000004}, {-dmax / 2, dmax / 2}, {0, dmax}, {-1e-300, 1e-300}};
    for (const Range& r : ranges) {
        // Start inverted so that the first draw replaces both.
        double seenLow = inf, seenHigh = -inf;
        for (int k = 0; k < 2000; ++k) {
            const double v = TKPatchRandom::systemUniform(r.low, r.high);
            ASSERT_GE(v, r.low);
            ASSERT_LE(v, r.high);
            seenLow = std::min(seenLow, v);
            seenHigh = std::max(seenHigh, v);
        }
        // With 2000 uniform draws the chance that none falls below 0.01 is about two in a billion,
        // so this does not fail by accident in practice.
        if (r.low == 0 && r.high == 1) {
            EXPECT_LT(seenLow, 0.01);
            EXPECT_GT(seenHigh, 0.99);
        }
    }
}

TEST(TKPatchRandomTest, SavedAndReopenedKeepsTheVariabilityAndBounds)
{
    auto h = TKValuePatchHarness::make<TKPatchRandom>(randomSettings(0.125));
    h.setInput(TKPatchRandom::MinInputPortKey, -4.0);
    h.setInput(TKPatchRandom::MaxInputPortKey, 9.5);
    // The bounds are not in this dictionary. They are input values, and the checks below show that
    // they survive reopening all the same.
    EXPECT_EQ(h.patch().stateDictionary()->keys(), QStringList{"variability"});
    auto again = h.reread();
    EXPECT_TRUE(again.importErrors().empty());
    EXPECT_EQ(again.patchAs<TKPatchRandom>().variability(), 0.125);
    EXPECT_EQ(again.patch().getValueForInputKey(TKPatchRandom::MinInputPortKey).toDouble(), -4.0);
    EXPECT_EQ(again.patch().getValueForInputKey(TKPatchRandom::MaxInputPortKey).toDouble(), 9.5);
    // The reopened patch draws from its own source, so only the range can be checked.
    again.renderFrame();
    EXPECT_GE(value(again), -4.0);
    EXPECT_LE(value(again), 9.5);
}

} // namespace
