#include "TimelineInspectorState.h"

#include "TimelineTicks.h"

#include <algorithm>
#include <functional>
#include <cmath>
#include <numeric>

namespace {

// The step of one axis: the smallest of the series at least `base` that puts neighbouring ticks
// `spacing(step)` points apart on `pixels` points showing `range`. A range or canvas that cannot
// be shown keeps the base (or 0.1).
double timelineGridStep(const Timelines::Range& range, double pixels, double base, const std::function<double(double)>& spacing)
{
    const double length = range.upperBound - range.lowerBound;
    const bool usableBase = std::isfinite(base) && base > 0.0;
    if (!std::isfinite(length) || !(length > 0.0) || !(pixels > 0.0))
        return usableBase ? base : 0.1;
    double step = TimelineTicks::seriesStepAtLeast(usableBase ? base : length / pixels);
    for (int round = 0; round < 64 && step > 0.0; ++round) {
        const double needed = spacing(step) * length / pixels;
        if (step >= needed)
            break;
        step = TimelineTicks::seriesStepAtLeast(std::max(needed, step * (1.0 + 1e-5)));
    }
    return step > 0.0 ? step : (usableBase ? base : 0.1);
}

// The widest label of the aligned ticks over the range at the step: one of its two ends.
double timelineWidestLabel(const Timelines::Range& range, double step, int decimals)
{
    const std::vector<double> ends = {std::floor(range.lowerBound / step) * step, std::floor(range.upperBound / step) * step};
    double widest = 0.0;
    for (const double tick : ends) {
        if (std::isfinite(tick))
            widest = std::max(widest, TimelineAxes::labelSize(TimelineAxes::labelText(tick, decimals)).width());
    }
    return widest;
}

} // namespace

void TimelineInspectorState::chooseGrid(const Timelines& store)
{
    const Timelines::ZoomedRange visible = store.zoomedRange();
    // Value labels stand one above the other: half their height apart.
    const double labelHeight = TimelineAxes::labelSize(QStringLiteral("0")).height();
    gridStep.y = timelineGridStep(visible.y, height - 2 * verticalInset, 0.1 / store.y_zoom_factor(),
                                  [&](double) { return 1.5 * labelHeight; });
    labelFormat.valueDecimals = TimelineAxes::decimalsFor(gridStep.y);
    // Room left of the grid for the widest value label, within a third of the canvas.
    const double widestValue = timelineWidestLabel(visible.y, gridStep.y, labelFormat.valueDecimals);
    horizontalInset = std::clamp(std::ceil(widestValue + TimelineAxes::kLabelGap + TimelineAxes::kLabelMargin), kMinimumInset,
                                 std::max(kMinimumInset, std::floor(width / 3)));
    // Time labels stand side by side: their own width apart.
    gridStep.x = timelineGridStep(visible.x, width - 2 * horizontalInset, 0.1 / store.x_zoom_factor(), [&](double step) {
        return 2.0 * timelineWidestLabel(visible.x, step, TimelineAxes::decimalsFor(step));
    });
    labelFormat.timeDecimals = TimelineAxes::decimalsFor(gridStep.x);
}

void TimelineInspectorState::appear(const Timelines& store)
{
    chooseGrid(store);
    const Timelines::ZoomedRange visible = store.zoomedRange();
    xValues = TimelineTicks::plainTicks(visible.x.lowerBound, visible.x.upperBound, gridStep.x);
    yValues = TimelineTicks::plainTicks(visible.y.lowerBound, visible.y.upperBound, gridStep.y);
}

void TimelineInspectorState::alignTicks(const Timelines::ZoomedRange& visible, double shiftX, double shiftY)
{
    xValues = TimelineTicks::shifted(TimelineTicks::alignedTicks(visible.x.lowerBound, visible.x.upperBound, gridStep.x), shiftX);
    yValues = TimelineTicks::shifted(TimelineTicks::alignedTicks(visible.y.lowerBound, visible.y.upperBound, gridStep.y), shiftY);
}

void TimelineInspectorState::relayout(const Timelines& store)
{
    chooseGrid(store);
    alignTicks(store.zoomedRange(), 0.0, 0.0);
}

void TimelineInspectorState::setZoom(Timelines& store, double x, double y)
{
    store.setX_zoom_factor(x);
    store.setY_zoom_factor(y);
    relayout(store);
}

void TimelineInspectorState::fit(Timelines& store, const std::vector<TimelinePtr>& timelines)
{
    store.fitToTimelines(timelines);
    // The grid of the fitted view, its ticks multiples of its steps.
    relayout(store);
}

void TimelineInspectorState::panStep(Timelines& store, QPointF from, QPointF to)
{
    const Timelines::ZoomedRange visible = store.zoomedRange();
    const double plotWidth = width - 2 * horizontalInset;
    const double plotHeight = height - 2 * verticalInset;
    if (!(plotWidth > 0) || !(plotHeight > 0))
        return;
    // The inverse mapping, taken as a difference: t = xl + (X - hi - 20) (xu - xl) / W, and
    // v = yl + (H - (Y - vi) - 20) (yu - yl) / H.
    const double dt = (to.x() - from.x()) * (visible.x.upperBound - visible.x.lowerBound) / plotWidth;
    const double dv = -(to.y() - from.y()) * (visible.y.upperBound - visible.y.lowerBound) / plotHeight;
    if (!std::isfinite(dt) || !std::isfinite(dv))
        return;
    const Timelines::Range x = store.xRange(), y = store.yRange();
    const Timelines::Range movedX{x.lowerBound - dt, x.upperBound - dt};
    const Timelines::Range movedY{y.lowerBound - dv, y.upperBound - dv};
    // A pan stops where the ranges would leave the finite numbers.
    for (const Timelines::Range& moved : {movedX, movedY}) {
        if (!std::isfinite(moved.lowerBound) || !std::isfinite(moved.upperBound) || !std::isfinite(moved.upperBound - moved.lowerBound))
            return;
    }
    alignTicks(visible, dt, dv);
    store.setXRange(movedX);
    store.setYRange(movedY);
    gridDragStart = to;
    store.deselect();
}

bool TimelineInspectorState::trackSize(QSizeF offered)
{
    const double w = std::max(offered.width(), kMinimumCanvasWidth);
    const double h = std::max(offered.height(), kMinimumCanvasHeight);
    if (w == width && h == height)
        return false;
    width = w;
    height = h;
    return true;
}

QPointF TimelineInspectorState::addPosition(const Timelines& store) const
{
    const Timelines::ZoomedRange visible = store.zoomedRange();
    const auto middle = [](const Timelines::Range& range, const std::vector<double>& ticks, double step) {
        const double centre = std::midpoint(range.lowerBound, range.upperBound);
        double nearest = centre;
        double distance = step / 2;
        for (const double tick : ticks) {
            if (std::abs(tick - centre) <= distance) {
                distance = std::abs(tick - centre);
                nearest = tick;
            }
        }
        return nearest;
    };
    return {middle(visible.x, xValues, gridStep.x), middle(visible.y, yValues, gridStep.y)};
}
