// The editor's grid and view maths, headless: the tick rules, the axes' lines and labels, zoom,
// fit, pan, the canvas size and where "+" adds.

#include "TimelineEditor/CurveGeometry.h"
#include "TimelineEditor/TimelineAxes.h"
#include "TimelineEditor/TimelineInspectorState.h"
#include "TimelineEditor/TimelinePalette.h"
#include "TimelineEditor/TimelineTicks.h"

#include "Patches/Timeline/KeyFrame.h"
#include "Patches/Timeline/TimeValue.h"
#include "Patches/Timeline/Timeline.h"
#include "TKMainQueue.h"

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <algorithm>

#include <cmath>
#include <limits>
#include <string>

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();

void expectTicks(const std::vector<double>& ticks, const std::vector<double>& expected)
{
    ASSERT_EQ(ticks.size(), expected.size());
    for (size_t i = 0; i < ticks.size(); ++i)
        EXPECT_NEAR(ticks[i], expected[i], 1e-6) << "tick " << i;
}

// A store showing time 0 ... 1 and value -1 ... 1 at zoom 1.
TimelinesPtr gridTestStore()
{
    TimelinesPtr store = Timelines::make();
    store->setXRange({0.0, 1.0});
    store->setYRange({-1.0, 1.0});
    return store;
}

} // namespace

TEST(TimelineTicksTest, PlainAndAlignedRules)
{
    struct Case {
        const char* name;
        bool aligned;
        double lower, upper, step;
        std::vector<double> expected;
    };
    const std::vector<Case> cases = {
        {"plain 0...1 by 0.25", false, 0.0, 1.0, 0.25, {0.0, 0.25, 0.5, 0.75, 1.0}},
        {"aligned 0.1...0.9 by 0.25", true, 0.1, 0.9, 0.25, {0.0, 0.25, 0.5, 0.75}},
        {"plain starts at the bound", false, 0.1, 0.9, 0.25, {0.1, 0.35, 0.6, 0.85}},
        {"aligned below zero", true, -0.3, 0.2, 0.25, {-0.5, -0.25, 0.0}},
        {"one tick for a point range", false, 2.0, 2.0, 0.5, {2.0}},
        {"reversed range", false, 1.0, 0.0, 0.25, {}},
        {"step 0", false, 0.0, 1.0, 0.0, {}},
        {"aligned step 0", true, 0.0, 1.0, 0.0, {}},
        {"negative step", false, 0.0, 1.0, -0.1, {}},
        {"NaN step", true, 0.0, 1.0, kNaN, {}},
        {"infinite step", false, 0.0, 1.0, kInfinity, {}},
        {"NaN bound", false, kNaN, 1.0, 0.1, {}},
        {"infinite bound", true, 0.0, kInfinity, 0.1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expectTicks(c.aligned ? TimelineTicks::alignedTicks(c.lower, c.upper, c.step) : TimelineTicks::plainTicks(c.lower, c.upper, c.step),
                    c.expected);
    }
}

TEST(TimelineTicksTest, TicksAreMultipliedNotSummedAndNeverABand)
{
    // Summing 0.1 a thousand times drifts; lower + i * step does not.
    const std::vector<double> ticks = TimelineTicks::plainTicks(0.0, 99.95, 0.1);
    ASSERT_EQ(ticks.size(), 1000u);
    EXPECT_EQ(ticks[999], 999.0 * 0.1);
    // A step too small for the range gives no list rather than a band of ticks at one end.
    EXPECT_TRUE(TimelineTicks::plainTicks(0.0, 1.0, 1e-9).empty());
    EXPECT_TRUE(TimelineTicks::alignedTicks(-1e6, 1e6, 0.1).empty());
    expectTicks(TimelineTicks::shifted({0.0, 0.5}, 0.25), {-0.25, 0.25});
}

TEST(TimelineAxesTest, LinesAndLabelsSitWhereTheCurvesMapTheirTicks)
{
    const Timelines::ZoomedRange visible{{0.0, 1.0}, {0.0, 1.0}};
    const TimelineAxes axes = TimelineAxes::build({1000, 500, 30, 30}, visible, {0.0, 1.0}, {0.0, 1.0});
    ASSERT_EQ(axes.lines.size(), 4u);
    ASSERT_EQ(axes.labels.size(), 4u);
    // Time ticks at the bounds: x 50 and 990, from the bottom inset (470) to the top edge.
    EXPECT_EQ(axes.lines[0].line, QLineF(50, 470, 50, 0));
    EXPECT_EQ(axes.lines[1].line, QLineF(990, 470, 990, 0));
    // Time labels centred 20 below the lines' foot; the last one moved in to stay on the canvas.
    EXPECT_EQ(axes.labels[0].box.center(), QPointF(50, 490));
    EXPECT_NEAR(axes.labels[1].box.center().y(), 490, 1e-9);
    EXPECT_LE(axes.labels[1].box.right(), 1000);
    EXPECT_GE(axes.labels[1].box.center().x(), 990 - axes.labels[1].box.width() / 2);
    // Value ticks at the bounds: y 450 and 10, from the left inset to the right edge, their labels
    // ending 4 left of it.
    EXPECT_EQ(axes.lines[2].line, QLineF(30, 450, 1000, 450));
    EXPECT_EQ(axes.lines[3].line, QLineF(30, 10, 1000, 10));
    EXPECT_NEAR(axes.labels[2].box.right(), 26, 1e-9);
    EXPECT_NEAR(axes.labels[2].box.center().y(), 450, 1e-9);
    EXPECT_NEAR(axes.labels[3].box.right(), 26, 1e-9);
    EXPECT_NEAR(axes.labels[3].box.center().y(), 10, 1e-9);
    EXPECT_EQ(axes.labels[2].text, QStringLiteral("0.00"));
    EXPECT_EQ(axes.labels[1].text, QStringLiteral("1.00"));
    // A value label wider than the inset leaves room for is cut short, inside the canvas.
    const TimelineAxes wide = TimelineAxes::build({1000, 500, 30, 30}, visible, {}, {0.5}, {2, 6});
    ASSERT_EQ(wide.labels.size(), 1u);
    EXPECT_TRUE(wide.labels[0].text.endsWith(QChar(0x2026))) << wide.labels[0].text.toStdString();
    EXPECT_GE(wide.labels[0].box.left(), 0);
}

TEST(TimelineAxesTest, ZeroLineAndLabelText)
{
    struct Case {
        double tick;
        bool zero;
        const char* label;
    };
    const std::vector<Case> cases = {
        {0.0, true, "0.00"},   {0.04, true, "0.04"},   {-0.04, true, "-0.04"}, {0.05, false, "0.05"},
        {-0.05, false, "-0.05"}, {0.25, false, "0.25"}, {1234.5, false, "1234.50"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tick);
        EXPECT_EQ(TimelineAxes::isZeroTick(c.tick), c.zero);
        EXPECT_EQ(TimelineAxes::labelText(c.tick), QString::fromUtf8(c.label));
    }
    const TimelineAxes axes = TimelineAxes::build({}, {{0.0, 1.0}, {0.0, 1.0}}, {0.04, 0.05}, {});
    ASSERT_EQ(axes.lines.size(), 2u);
    EXPECT_TRUE(axes.lines[0].zero);
    EXPECT_FALSE(axes.lines[1].zero);
}

TEST(TimelineAxesTest, EmptyListsAndDegenerateRangesDrawNothing)
{
    EXPECT_TRUE(TimelineAxes::build({}, {{0.0, 1.0}, {0.0, 1.0}}, {}, {}).lines.empty());
    // A range of length 0 (a fit over one time) draws nothing on its axis, the other axis draws.
    const TimelineAxes flat = TimelineAxes::build({}, {{1.0, 1.0}, {0.0, 1.0}}, {1.0}, {0.5});
    ASSERT_EQ(flat.lines.size(), 1u);
    EXPECT_EQ(flat.lines[0].line.dy(), 0.0);
    EXPECT_TRUE(TimelineAxes::build({}, {{0.0, kInfinity}, {kNaN, 1.0}}, {0.5}, {0.5}).lines.empty());
    // A tick that is not finite is left out.
    EXPECT_EQ(TimelineAxes::build({}, {{0.0, 1.0}, {0.0, 1.0}}, {kNaN, 0.5}, {}).lines.size(), 1u);
}

TEST(TimelineInspectorStateTest, NewStateAndAppearing)
{
    TimelineInspectorState state;
    EXPECT_TRUE(state.xValues.empty());
    EXPECT_TRUE(state.yValues.empty());
    EXPECT_EQ(state.gridStep, (TimelineInspectorState::GridStep{0.1, 0.1}));
    EXPECT_FALSE(state.gridDragStart.has_value());
    // The plain rule from the lower bounds; 0.1 keeps the labels apart on 1000 x 500.
    const TimelinesPtr store = gridTestStore();
    state.appear(*store);
    EXPECT_EQ(state.gridStep, (TimelineInspectorState::GridStep{0.1, 0.1}));
    ASSERT_EQ(state.xValues.size(), 11u);
    EXPECT_NEAR(state.xValues[3], 0.3, 1e-6);
    ASSERT_EQ(state.yValues.size(), 21u);
    EXPECT_NEAR(state.yValues.front(), -1.0, 1e-6);
    // On a narrow canvas the time step grows until the labels stand their own width apart.
    TimelineInspectorState narrow;
    narrow.trackSize({350, 250});
    narrow.appear(*store);
    EXPECT_GT(narrow.gridStep.x, 0.1);
    EXPECT_EQ(double(TimelineTicks::seriesStepAtLeast(narrow.gridStep.x)), narrow.gridStep.x);
}

TEST(TimelineInspectorStateTest, ZoomSetsTheStepAndAlignsTheLists)
{
    const TimelinesPtr store = gridTestStore();
    TimelineInspectorState state;
    state.setZoom(*store, 2.0, 0.5);
    EXPECT_EQ(store->x_zoom_factor(), 2.0);
    EXPECT_EQ(store->y_zoom_factor(), 0.5);
    EXPECT_NEAR(state.gridStep.x, 0.05, 1e-7);
    EXPECT_NEAR(state.gridStep.y, 0.2, 1e-7);
    // Visible: 0.25 ... 0.75 by 0.05 and -2 ... 2 by 0.2, every tick a multiple of its step.
    ASSERT_EQ(state.xValues.size(), 11u);
    EXPECT_NEAR(state.xValues.front(), 0.25, 1e-6);
    EXPECT_NEAR(state.xValues.back(), 0.75, 1e-6);
    ASSERT_EQ(state.yValues.size(), 21u);
    for (const double tick : state.yValues)
        EXPECT_NEAR(std::remainder(tick, 0.2), 0.0, 1e-5) << tick;
}

TEST(TimelineInspectorStateTest, PanFollowsThePointerAndDeselects)
{
    const TimelinesPtr store = gridTestStore();
    TimelinePtr timeline = Timeline::make();
    store->addTimeline(timeline);
    store->selectTimeline(*timeline);
    TimelineInspectorState state;
    state.appear(*store);
    const std::vector<double> before = state.xValues;
    // A tenth of the plot's width to the right, on a plot showing one unit: both time bounds go
    // down by 0.1.
    const double plotWidth = state.width - 2 * state.horizontalInset;
    state.panStep(*store, {500, 250}, {500 + plotWidth / 10, 250});
    EXPECT_NEAR(store->xRange().lowerBound, -0.1, 1e-6);
    EXPECT_NEAR(store->xRange().upperBound, 0.9, 1e-6);
    EXPECT_EQ(store->yRange(), (Timelines::Range{-1.0, 1.0}));
    EXPECT_FALSE(timeline->isSelected());
    EXPECT_EQ(state.gridDragStart, QPointF(500 + plotWidth / 10, 250));
    // The grid lines keep their place: each label lost the pan amount.
    ASSERT_EQ(state.xValues.size(), before.size());
    for (size_t i = 0; i < before.size(); ++i)
        EXPECT_NEAR(state.xValues[i], before[i] - 0.1, 1e-6);
    // 44 points down on a plot 440 high showing two units: the value bounds go up by 0.2.
    state.panStep(*store, {594, 250}, {594, 294});
    EXPECT_NEAR(store->yRange().lowerBound, -0.8, 1e-6);
    EXPECT_NEAR(store->yRange().upperBound, 1.2, 1e-6);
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

TEST(TimelineInspectorStateTest, AddPositionIsTheVisibleMiddleOrATickNextToIt)
{
    // Visible: time 0 ... 1, value -1 ... 1.
    const TimelinesPtr store = gridTestStore();
    struct Case {
        const char* name;
        TimelineInspectorState::GridStep step;
        std::vector<double> xValues, yValues;
        QPointF expected;
    };
    const std::vector<Case> cases = {
        {"ticks at the middle", {0.25, 1.0}, {0.0, 0.25, 0.5, 0.75, 1.0}, {-1.0, 0.0, 1.0}, {0.5, 0.0}},
        {"no tick within half a step: the middle", {0.1, 0.1}, {0.0, 1.0}, {-1.0, 1.0}, {0.5, 0.0}},
        {"panned ticks: the nearest within half a step", {0.25, 0.5}, {0.1, 0.35, 0.6, 0.85}, {-0.8, -0.3, 0.2, 0.7}, {0.6, 0.2}},
        {"no ticks: the middle", {0.1, 0.1}, {}, {}, {0.5, 0.0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TimelineInspectorState state;
        state.gridStep = c.step;
        state.xValues = c.xValues;
        state.yValues = c.yValues;
        const QPointF at = state.addPosition(*store);
        EXPECT_NEAR(at.x(), c.expected.x(), 1e-6);
        EXPECT_NEAR(at.y(), c.expected.y(), 1e-6);
    }
}

TEST(TimelineInspectorStateTest, FitCentresOnTheKeyFramesAndKeepsRangesFinite)
{
    const TimelinesPtr store = gridTestStore();
    TimelineInspectorState state;
    // Without key frames nothing moves.
    TimelinePtr empty = Timeline::make();
    store->addTimeline(empty);
    state.fit(*store, store->timelinesArray());
    EXPECT_EQ(store->xRange(), (Timelines::Range{0.0, 1.0}));
    EXPECT_EQ(store->x_zoom_factor(), 1.0);
    // One key frame: one time and one value keep both zooms; the ranges stay finite.
    store->addAnchorToTimeline(empty, 3.0, 2.0);
    state.fit(*store, {empty});
    EXPECT_EQ(store->x_zoom_factor(), 1.0);
    for (const double bound : {store->xRange().lowerBound, store->xRange().upperBound, store->yRange().lowerBound, store->yRange().upperBound})
        EXPECT_TRUE(std::isfinite(bound));
    // Two key frames spread over 0 ... 4: the zoom fits them into nine tenths of the range.
    store->addAnchorToTimeline(empty, 7.0, 6.0);
    state.fit(*store, {empty});
    EXPECT_NEAR(store->x_zoom_factor(), 0.9 * 1.0 / 4.0, 1e-6);
    // The grid step grew with the zoom: at least 0.1 / zoom, of the 1, 2, 5 series.
    EXPECT_GE(state.gridStep.x, 0.1 / store->x_zoom_factor());
    EXPECT_EQ(double(TimelineTicks::seriesStepAtLeast(state.gridStep.x)), state.gridStep.x);
    EXPECT_FALSE(state.xValues.empty());
    TKMainQueue::runPending();
}

// Fit All shows every key frame inside the plot, at any finite time and value (single precision
// could not tell the times apart beyond 1e8), and a pan there moves the view by what the pointer
// moved.
TEST(TimelineInspectorStateTest, FitShowsEveryKeyFrameAtAnyTimeAndAPanThereFollowsThePointer)
{
    struct Case {
        const char* name;
        double time;     // of the first key frame
        double span;     // the key frames' times spread over
        double value;    // of the first key frame
    };
    const std::vector<Case> cases = {
        {"near zero", 0, 10, 0},
        {"at 1e8", 1e8, 10, 0},
        {"at 1e12", 1e12, 10, 0},
        {"at -1e15", -1e15, 1000, 0},
        {"times and values at 1e300", 1e300, 1e290, 1e300},
        {"most key frames at one end", 0, 4, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TimelinesPtr store = Timelines::make();
        store->addTimelineWithAnchor(c.time, c.value);
        const TimelinePtr timeline = store->timelineAt(0);
        const bool skewed = std::string(c.name) == "most key frames at one end";
        for (int k = 1; k <= 10; ++k) {
            const double at = skewed ? (k < 10 ? c.span * k / 100 : c.span) : c.span * k / 10;
            store->addAnchorToTimeline(timeline, c.time + at, c.value + (c.value == 0 ? k % 3 : c.value * 1e-10 * (k % 3)));
        }
        TimelineInspectorState state;
        state.appear(*store);
        state.fit(*store, store->timelinesArray());
        const CurveMapping mapping = CurveMapping::fromStore(store.get(), QSizeF(state.width, state.height), state.horizontalInset, state.verticalInset);
        ASSERT_TRUE(mapping.isValid());
        const QRectF plot = mapping.plotFrame();
        for (const KeyFramePtr& keyFrame : timeline->keyFramesArray()) {
            const QPointF at = mapping.toCanvas(keyFrame->anchor()->time(), keyFrame->anchor()->value());
            EXPECT_TRUE(plot.contains(at)) << keyFrame->anchor()->time() << " at " << at.x() << ", " << at.y();
        }
        // The key frames' extent fills nine tenths of the shown times, as far as the doubles
        // there resolve it.
        const double grain = 8 * (std::nextafter(std::abs(c.time), HUGE_VAL) - std::abs(c.time)) / c.span + 1e-9;
        EXPECT_NEAR((mapping.xu - mapping.xl) * 0.9 / c.span, 1.0, grain);
        EXPECT_FALSE(state.xValues.empty());
        // A tenth of the plot's width to the right: the view goes a tenth of its times back.
        const double shownBefore = mapping.xu - mapping.xl;
        const Timelines::Range before = store->xRange();
        const double plotWidth = state.width - 2 * state.horizontalInset;
        state.panStep(*store, {500, 250}, {500 + plotWidth / 10, 250});
        const double moved = before.lowerBound - store->xRange().lowerBound;
        EXPECT_NEAR(moved / shownBefore, 0.1, grain);
        TKMainQueue::runPending();
    }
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

TEST(TimelineTicksTest, SeriesSteps)
{
    const std::vector<std::pair<double, double>> cases = {
        {0.1, 0.1}, {double(0.1f), 0.1}, {0.11, 0.2}, {0.3, 0.5}, {0.5, 0.5}, {0.51, 1.0}, {7, 10}, {1234, 2000}, {0, 0}, {-1, 0},
    };
    for (const auto& [minimum, step] : cases)
        EXPECT_DOUBLE_EQ(TimelineTicks::seriesStepAtLeast(minimum), step) << minimum;
    EXPECT_EQ(TimelineTicks::seriesStepAtLeast(std::numeric_limits<double>::infinity()), 0.0);
}

namespace {

// The axes of a canvas as its editor draws them, over curves fitted or zoomed as given.
struct AxesCase {
    const char* name;
    QSizeF canvas;
    std::vector<QPointF> keyFrames; // fitted when present
    double zoom = 1.0;              // else zoomed on both axes
};

// Whether any ink lies in the rectangle (a label's first glyph, when it is the label's start).
bool inkIn(const QImage& image, QRect rect)
{
    rect &= image.rect();
    for (int y = rect.top(); y <= rect.bottom(); ++y) {
        for (int x = rect.left(); x <= rect.right(); ++x) {
            if ((image.pixel(x, y) & 0xffffff) != 0xffffff)
                return true;
        }
    }
    return false;
}

} // namespace

// Labels lie inside the canvas, never over each other, time labels at least their own width
// apart, and each begins with its first digit drawn, at every zoom and after fitting curves over
// 0 ... 10 and 0 ... 9999 on the window's canvas, the popover's and the smallest.
TEST(TimelineAxesTest, LabelsFitInsideAndApartAtAnyZoomAndAfterAFit)
{
    std::vector<AxesCase> cases;
    for (const QSizeF canvas : {QSizeF(1000, 500), QSizeF(700, 300), QSizeF(350, 250)}) {
        for (const double zoom : {0.1, 0.3, 1.0, 1.3, 2.0})
            cases.push_back({"zoomed", canvas, {}, zoom});
        cases.push_back({"fit over 0 ... 10", canvas, {{0, 0}, {10, 1.9}}});
        cases.push_back({"fit over 0 ... 9999", canvas, {{0, -250}, {4000, 80}, {9999, 1234.5}}});
        cases.push_back({"fit over 1e12 ... 1e12 + 10", canvas, {{1e12, 0}, {1e12 + 4, 0.5}, {1e12 + 10, 1}}});
    }
    for (const AxesCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.name << " " << c.zoom << " on " << c.canvas.width() << " x " << c.canvas.height());
        const TimelinesPtr store = Timelines::make();
        TimelineInspectorState state;
        state.trackSize(c.canvas);
        if (c.keyFrames.empty()) {
            state.setZoom(*store, c.zoom, c.zoom);
        } else {
            store->addTimelineWithAnchor(c.keyFrames.front().x(), c.keyFrames.front().y());
            for (size_t k = 1; k < c.keyFrames.size(); ++k)
                store->addAnchorToTimeline(store->timelineAt(0), c.keyFrames[k].x(), c.keyFrames[k].y());
            state.appear(*store);
            state.fit(*store, store->timelinesArray());
        }
        TKMainQueue::runPending();
        const Timelines::ZoomedRange visible = store->zoomedRange();
        const TimelineAxes axes = TimelineAxes::build({c.canvas.width(), c.canvas.height(), state.horizontalInset, state.verticalInset},
                                                      visible, state.xValues, state.yValues, state.labelFormat);
        const QRectF canvas(QPointF(0, 0), c.canvas);
        ASSERT_GE(axes.labels.size(), 4u) << "a grid on both axes";

        // The ticks span the plot, not a band at one end: the first and last lines lie within a
        // step (in points) of the plot's ends.
        const CurveMapping mapping = CurveMapping::make(c.canvas, state.horizontalInset, state.verticalInset, visible);
        const double stepPoints = state.gridStep.x * mapping.plotWidth() / (mapping.xu - mapping.xl);
        double firstX = c.canvas.width(), lastX = 0;
        for (const TimelineAxes::Line& line : axes.lines) {
            if (line.line.dx() == 0) {
                firstX = std::min(firstX, line.line.x1());
                lastX = std::max(lastX, line.line.x1());
            }
        }
        EXPECT_LE(firstX, mapping.toCanvas(mapping.xl, 0).x() + stepPoints);
        EXPECT_GE(lastX, mapping.toCanvas(mapping.xu, 0).x() - stepPoints);

        std::vector<QRectF> timeBoxes;
        for (size_t i = 0; i < axes.labels.size(); ++i) {
            const TimelineAxes::Label& label = axes.labels[i];
            EXPECT_TRUE(canvas.contains(label.box)) << label.text.toStdString();
            EXPECT_GE(label.box.width() + 0.5, TimelineAxes::labelSize(label.text).width()) << label.text.toStdString();
            EXPECT_FALSE(label.text.contains(QChar(0x2026))) << "cut short: " << label.text.toStdString();
            for (size_t j = i + 1; j < axes.labels.size(); ++j)
                EXPECT_FALSE(label.box.intersects(axes.labels[j].box)) << label.text.toStdString() << " and " << axes.labels[j].text.toStdString();
            if (label.box.top() > c.canvas.height() - state.verticalInset)
                timeBoxes.push_back(label.box);
        }
        std::sort(timeBoxes.begin(), timeBoxes.end(), [](const QRectF& a, const QRectF& b) { return a.left() < b.left(); });
        for (size_t i = 1; i < timeBoxes.size(); ++i)
            EXPECT_GE(timeBoxes[i].left() - timeBoxes[i - 1].right(), std::min(timeBoxes[i].width(), timeBoxes[i - 1].width()) - 1);

        // Drawn with a margin round the canvas: no ink outside it, and ink at each label's start.
        constexpr int kMargin = 40;
        QImage image(int(c.canvas.width()) + 2 * kMargin, int(c.canvas.height()) + 2 * kMargin, QImage::Format_ARGB32);
        image.fill(Qt::white);
        {
            QPainter painter(&image);
            painter.translate(kMargin, kMargin);
            axes.paint(painter);
        }
        const QRect inside = canvas.toAlignedRect().translated(kMargin, kMargin);
        EXPECT_FALSE(inkIn(image, QRect(0, 0, image.width(), kMargin)));
        EXPECT_FALSE(inkIn(image, QRect(0, inside.bottom() + 1, image.width(), kMargin)));
        EXPECT_FALSE(inkIn(image, QRect(0, 0, kMargin, image.height())));
        EXPECT_FALSE(inkIn(image, QRect(inside.right() + 1, 0, kMargin, image.height())));
        for (const TimelineAxes::Label& label : axes.labels) {
            const QRect box = label.box.translated(kMargin, kMargin).toAlignedRect();
            const int firstGlyph = int(std::ceil(TimelineAxes::labelSize(label.text.left(1)).width()));
            EXPECT_TRUE(inkIn(image, QRect(box.left(), box.top(), firstGlyph, box.height()))) << "first character of " << label.text.toStdString();
        }

        // "+" adds in the middle of the view.
        const QPointF add = state.addPosition(*store);
        EXPECT_NEAR(add.x(), (mapping.xl + mapping.xu) / 2, state.gridStep.x / 2 + 1e-6);
        EXPECT_NEAR(add.y(), (mapping.yl + mapping.yu) / 2, state.gridStep.y / 2 + 1e-6);
    }
}
