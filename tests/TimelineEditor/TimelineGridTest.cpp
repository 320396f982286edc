// The editor's grid and view maths, headless: the tick rules, the axes' lines and labels, zoom,
// fit, pan, the canvas size and where "+" adds.

#include "TimelineEditor/TimelineAxes.h"
#include "TimelineEditor/TimelineInspectorState.h"
#include "TimelineEditor/TimelinePalette.h"
#include "TimelineEditor/TimelineTicks.h"

#include "Patches/Timeline/KeyFrame.h"
#include "Patches/Timeline/TimeValue.h"
#include "Patches/Timeline/Timeline.h"
#include "TKMainQueue.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInfinity = std::numeric_limits<float>::infinity();

void expectTicks(const std::vector<float>& ticks, const std::vector<float>& expected)
{
    ASSERT_EQ(ticks.size(), expected.size());
    for (size_t i = 0; i < ticks.size(); ++i)
        EXPECT_NEAR(ticks[i], expected[i], 1e-6) << "tick " << i;
}

// A store showing time 0 ... 1 and value -1 ... 1 at zoom 1.
TimelinesPtr gridTestStore()
{
    TimelinesPtr store = Timelines::make();
    store->setXRange({0.0f, 1.0f});
    store->setYRange({-1.0f, 1.0f});
    return store;
}

} // namespace

TEST(TimelineTicksTest, PlainAndAlignedRules)
{
    struct Case {
        const char* name;
        bool aligned;
        float lower, upper, step;
        std::vector<float> expected;
    };
    const std::vector<Case> cases = {
        {"plain 0...1 by 0.25", false, 0.0f, 1.0f, 0.25f, {0.0f, 0.25f, 0.5f, 0.75f, 1.0f}},
        {"aligned 0.1...0.9 by 0.25", true, 0.1f, 0.9f, 0.25f, {0.0f, 0.25f, 0.5f, 0.75f}},
        {"plain starts at the bound", false, 0.1f, 0.9f, 0.25f, {0.1f, 0.35f, 0.6f, 0.85f}},
        {"aligned below zero", true, -0.3f, 0.2f, 0.25f, {-0.5f, -0.25f, 0.0f}},
        {"one tick for a point range", false, 2.0f, 2.0f, 0.5f, {2.0f}},
        {"reversed range", false, 1.0f, 0.0f, 0.25f, {}},
        {"step 0", false, 0.0f, 1.0f, 0.0f, {}},
        {"aligned step 0", true, 0.0f, 1.0f, 0.0f, {}},
        {"negative step", false, 0.0f, 1.0f, -0.1f, {}},
        {"NaN step", true, 0.0f, 1.0f, kNaN, {}},
        {"infinite step", false, 0.0f, 1.0f, kInfinity, {}},
        {"NaN bound", false, kNaN, 1.0f, 0.1f, {}},
        {"infinite bound", true, 0.0f, kInfinity, 0.1f, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expectTicks(c.aligned ? TimelineTicks::alignedTicks(c.lower, c.upper, c.step) : TimelineTicks::plainTicks(c.lower, c.upper, c.step),
                    c.expected);
    }
}

TEST(TimelineTicksTest, TicksAreMultipliedNotSummedAndCapped)
{
    // Summing 0.1 a thousand times drifts; lower + i * step does not.
    const std::vector<float> ticks = TimelineTicks::plainTicks(0.0f, 99.95f, 0.1f);
    ASSERT_EQ(ticks.size(), 1000u);
    EXPECT_EQ(ticks[999], 999.0f * 0.1f);
    // A tiny step over a long range stops at the cap instead of running on.
    EXPECT_EQ(TimelineTicks::plainTicks(0.0f, 1.0f, 1e-9f).size(), size_t(TimelineTicks::kMaximumTickCount));
    EXPECT_EQ(TimelineTicks::alignedTicks(-1e6f, 1e6f, 0.1f).size(), size_t(TimelineTicks::kMaximumTickCount));
    expectTicks(TimelineTicks::shifted({0.0f, 0.5f}, 0.25f), {-0.25f, 0.25f});
}

TEST(TimelineAxesTest, LinesAndLabelsSitWhereTheCurvesMapTheirTicks)
{
    const Timelines::ZoomedRange visible{{0.0f, 1.0f}, {-1.0f, 1.0f}};
    const TimelineAxes axes = TimelineAxes::build({1000, 500, 30, 30}, visible, {0.0f, 1.0f}, {-1.0f, 1.0f});
    ASSERT_EQ(axes.lines.size(), 4u);
    ASSERT_EQ(axes.labels.size(), 4u);
    // Time ticks at the bounds: x 50 and 990, from the bottom inset (470) to the top edge.
    EXPECT_EQ(axes.lines[0].line, QLineF(50, 470, 50, 0));
    EXPECT_EQ(axes.lines[1].line, QLineF(990, 470, 990, 0));
    EXPECT_EQ(axes.labels[0].centre, QPointF(50, 490));
    EXPECT_EQ(axes.labels[1].centre, QPointF(990, 490));
    // Value ticks at the bounds: y 450 and 10, from the left inset to the right edge.
    EXPECT_EQ(axes.lines[2].line, QLineF(30, 450, 1000, 450));
    EXPECT_EQ(axes.lines[3].line, QLineF(30, 10, 1000, 10));
    EXPECT_EQ(axes.labels[2].centre, QPointF(10, 450));
    EXPECT_EQ(axes.labels[3].centre, QPointF(10, 10));
    EXPECT_EQ(axes.labels[2].text, QStringLiteral("-1.00"));
    EXPECT_EQ(axes.labels[1].text, QStringLiteral("1.00"));
}

TEST(TimelineAxesTest, ZeroLineAndLabelText)
{
    struct Case {
        float tick;
        bool zero;
        const char* label;
    };
    const std::vector<Case> cases = {
        {0.0f, true, "0.00"},   {0.04f, true, "0.04"},   {-0.04f, true, "-0.04"}, {0.05f, false, "0.05"},
        {-0.05f, false, "-0.05"}, {0.25f, false, "0.25"}, {1234.5f, false, "1234.50"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tick);
        EXPECT_EQ(TimelineAxes::isZeroTick(c.tick), c.zero);
        EXPECT_EQ(TimelineAxes::labelText(c.tick), QString::fromUtf8(c.label));
    }
    const TimelineAxes axes = TimelineAxes::build({}, {{0.0f, 1.0f}, {0.0f, 1.0f}}, {0.04f, 0.05f}, {});
    ASSERT_EQ(axes.lines.size(), 2u);
    EXPECT_TRUE(axes.lines[0].zero);
    EXPECT_FALSE(axes.lines[1].zero);
}

TEST(TimelineAxesTest, EmptyListsAndDegenerateRangesDrawNothing)
{
    EXPECT_TRUE(TimelineAxes::build({}, {{0.0f, 1.0f}, {0.0f, 1.0f}}, {}, {}).lines.empty());
    // A range of length 0 (a fit over one time) draws nothing on its axis, the other axis draws.
    const TimelineAxes flat = TimelineAxes::build({}, {{1.0f, 1.0f}, {0.0f, 1.0f}}, {1.0f}, {0.5f});
    ASSERT_EQ(flat.lines.size(), 1u);
    EXPECT_EQ(flat.lines[0].line.dy(), 0.0);
    EXPECT_TRUE(TimelineAxes::build({}, {{0.0f, kInfinity}, {kNaN, 1.0f}}, {0.5f}, {0.5f}).lines.empty());
    // A tick that is not finite is left out.
    EXPECT_EQ(TimelineAxes::build({}, {{0.0f, 1.0f}, {0.0f, 1.0f}}, {kNaN, 0.5f}, {}).lines.size(), 1u);
}

TEST(TimelineInspectorStateTest, NewStateAndAppearing)
{
    TimelineInspectorState state;
    EXPECT_TRUE(state.xValues.empty());
    EXPECT_TRUE(state.yValues.empty());
    EXPECT_EQ(state.gridStep, (TimelineInspectorState::GridStep{0.1f, 0.1f}));
    EXPECT_FALSE(state.gridDragStart.has_value());
    const TimelinesPtr store = gridTestStore();
    state.gridStep = {0.25f, 0.5f};
    state.appear(*store);
    expectTicks(state.xValues, {0.0f, 0.25f, 0.5f, 0.75f, 1.0f});
    expectTicks(state.yValues, {-1.0f, -0.5f, 0.0f, 0.5f, 1.0f});
}

TEST(TimelineInspectorStateTest, ZoomSetsTheStepAndAlignsTheLists)
{
    const TimelinesPtr store = gridTestStore();
    TimelineInspectorState state;
    state.setZoom(*store, 2.0f, 0.5f);
    EXPECT_EQ(store->x_zoom_factor(), 2.0f);
    EXPECT_EQ(store->y_zoom_factor(), 0.5f);
    EXPECT_NEAR(state.gridStep.x, 0.05f, 1e-7);
    EXPECT_NEAR(state.gridStep.y, 0.2f, 1e-7);
    // Visible: 0.25 ... 0.75 by 0.05 and -2 ... 2 by 0.2, every tick a multiple of its step.
    ASSERT_EQ(state.xValues.size(), 11u);
    EXPECT_NEAR(state.xValues.front(), 0.25f, 1e-6);
    EXPECT_NEAR(state.xValues.back(), 0.75f, 1e-6);
    ASSERT_EQ(state.yValues.size(), 21u);
    for (const float tick : state.yValues)
        EXPECT_NEAR(std::remainder(tick, 0.2f), 0.0f, 1e-5) << tick;
}

TEST(TimelineInspectorStateTest, PanFollowsThePointerAndDeselects)
{
    const TimelinesPtr store = gridTestStore();
    TimelinePtr timeline = Timeline::make();
    store->addTimeline(timeline);
    store->selectTimeline(*timeline);
    TimelineInspectorState state;
    state.appear(*store);
    const std::vector<float> before = state.xValues;
    // 94 points right on a plot 940 wide showing one unit: both time bounds go down by 0.1.
    state.panStep(*store, {500, 250}, {594, 250});
    EXPECT_NEAR(store->xRange().lowerBound, -0.1f, 1e-6);
    EXPECT_NEAR(store->xRange().upperBound, 0.9f, 1e-6);
    EXPECT_EQ(store->yRange(), (Timelines::Range{-1.0f, 1.0f}));
    EXPECT_FALSE(timeline->isSelected());
    EXPECT_EQ(state.gridDragStart, QPointF(594, 250));
    // The grid lines keep their place: each label lost the pan amount.
    ASSERT_EQ(state.xValues.size(), before.size());
    for (size_t i = 0; i < before.size(); ++i)
        EXPECT_NEAR(state.xValues[i], before[i] - 0.1f, 1e-6);
    // 44 points down on a plot 440 high showing two units: the value bounds go up by 0.2.
    state.panStep(*store, {594, 250}, {594, 294});
    EXPECT_NEAR(store->yRange().lowerBound, -0.8f, 1e-6);
    EXPECT_NEAR(store->yRange().upperBound, 1.2f, 1e-6);
    TKMainQueue::runPending();
}

TEST(TimelineInspectorStateTest, CanvasSizeTracksTheOfferedSpaceWithAMinimum)
{
    struct Case {
        QSizeF offered;
        QSizeF canvas;
        bool changed;
    };
    TimelineInspectorState state;
    const std::vector<Case> cases = {
        {{1000, 500}, {1000, 500}, false},
        {{200, 100}, {350, 250}, true},
        {{200, 100}, {350, 250}, false},
        {{800, 100}, {800, 250}, true},
        {{640, 480}, {640, 480}, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(state.trackSize(c.offered), c.changed);
        EXPECT_EQ(QSizeF(state.width, state.height), c.canvas);
    }
}

TEST(TimelineInspectorStateTest, AddPositionIsTheMiddleTickOrTheCentre)
{
    const TimelinesPtr store = gridTestStore();
    TimelineInspectorState state;
    state.xValues = {0.0f, 0.25f, 0.5f, 0.75f, 1.0f};
    state.yValues = {-1.0f, 0.0f, 1.0f};
    EXPECT_EQ(state.addPosition(*store), QPointF(0.5, 0.0));
    state.yValues = {-1.0f, 1.0f};
    EXPECT_EQ(state.addPosition(*store), QPointF(0.5, 1.0));
    state.xValues.clear();
    state.yValues.clear();
    EXPECT_EQ(state.addPosition(*store), QPointF(0.5, 0.0));
}

TEST(TimelineInspectorStateTest, FitCentresOnTheKeyFramesAndKeepsRangesFinite)
{
    const TimelinesPtr store = gridTestStore();
    TimelineInspectorState state;
    // Without key frames nothing moves.
    TimelinePtr empty = Timeline::make();
    store->addTimeline(empty);
    state.fit(*store, store->timelinesArray());
    EXPECT_EQ(store->xRange(), (Timelines::Range{0.0f, 1.0f}));
    EXPECT_EQ(store->x_zoom_factor(), 1.0f);
    // One key frame: one time and one value keep both zooms; the ranges stay finite.
    store->addAnchorToTimeline(empty, 3.0, 2.0);
    state.fit(*store, {empty});
    EXPECT_EQ(store->x_zoom_factor(), 1.0f);
    for (const float bound : {store->xRange().lowerBound, store->xRange().upperBound, store->yRange().lowerBound, store->yRange().upperBound})
        EXPECT_TRUE(std::isfinite(bound));
    // Two key frames spread over 0 ... 4: the zoom fits them into nine tenths of the range.
    store->addAnchorToTimeline(empty, 7.0, 6.0);
    state.fit(*store, {empty});
    EXPECT_NEAR(store->x_zoom_factor(), 0.9f * 1.0f / 4.0f, 1e-6);
    EXPECT_EQ(state.gridStep, (TimelineInspectorState::GridStep{0.1f, 0.1f}));
    EXPECT_FALSE(state.xValues.empty());
    TKMainQueue::runPending();
}

TEST(TimelinePaletteTest, ColoursPassAsEightBitComponents)
{
    EXPECT_EQ(TimelinePalette::colors().size(), 7u);
    const TKColor stored = TimelinePalette::storedColor(QColor(255, 128, 0, 64));
    EXPECT_DOUBLE_EQ(stored.red, 1.0);
    EXPECT_DOUBLE_EQ(stored.green, 128 / 255.0);
    EXPECT_DOUBLE_EQ(stored.blue, 0.0);
    EXPECT_DOUBLE_EQ(stored.alpha, 64 / 255.0);
    EXPECT_EQ(TimelinePalette::curveColor(stored), QColor(255, 128, 0, 64));
    EXPECT_EQ(TimelinePalette::rowColor(stored), QColor(255, 128, 0, 255));
    struct Case {
        TKColor color;
        std::optional<int> index;
    };
    const std::vector<Case> cases = {
        {TKColor(0, 0, 1), 3},
        {TKColor(1, 0, 1, 0.2), 5},           // alpha is not compared
        {TKColor(0.999, 1.0, 0.001), 4},       // the same 8-bit components
        {TKColor(0.5, 0.5, 0.5), std::nullopt}, // a colour of its own
    };
    for (const Case& c : cases)
        EXPECT_EQ(TimelinePalette::matchingIndex(c.color), c.index);
}
