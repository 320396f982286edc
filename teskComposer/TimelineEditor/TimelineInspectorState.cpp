#include "TimelineInspectorState.h"

#include "TimelineTicks.h"

#include <algorithm>
#include <cmath>

void TimelineInspectorState::appear(const Timelines& store)
{
    const Timelines::ZoomedRange visible = store.zoomedRange();
    xValues = TimelineTicks::plainTicks(visible.x.lowerBound, visible.x.upperBound, gridStep.x);
    yValues = TimelineTicks::plainTicks(visible.y.lowerBound, visible.y.upperBound, gridStep.y);
}

void TimelineInspectorState::alignTicks(const Timelines::ZoomedRange& visible, float shiftX, float shiftY)
{
    xValues = TimelineTicks::shifted(TimelineTicks::alignedTicks(visible.x.lowerBound, visible.x.upperBound, gridStep.x), shiftX);
    yValues = TimelineTicks::shifted(TimelineTicks::alignedTicks(visible.y.lowerBound, visible.y.upperBound, gridStep.y), shiftY);
}

void TimelineInspectorState::setZoom(Timelines& store, float x, float y)
{
    store.setX_zoom_factor(x);
    store.setY_zoom_factor(y);
    gridStep.x = 0.1f / store.x_zoom_factor();
    gridStep.y = 0.1f / store.y_zoom_factor();
    alignTicks(store.zoomedRange(), 0.0f, 0.0f);
}

void TimelineInspectorState::fit(Timelines& store, const std::vector<TimelinePtr>& timelines)
{
    const Timelines::AxisOffset offset = store.scaleAxesToTimelines(timelines);
    if (!std::isfinite(offset.time) || !std::isfinite(offset.value))
        return;
    const Timelines::Range x = store.xRange(), y = store.yRange();
    alignTicks(store.zoomedRange(), offset.time, offset.value);
    store.setXRange({x.lowerBound - offset.time, x.upperBound - offset.time});
    store.setYRange({y.lowerBound - offset.value, y.upperBound - offset.value});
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
    const float dt = float((to.x() - from.x()) * (double(visible.x.upperBound) - visible.x.lowerBound) / plotWidth);
    const float dv = float(-(to.y() - from.y()) * (double(visible.y.upperBound) - visible.y.lowerBound) / plotHeight);
    if (!std::isfinite(dt) || !std::isfinite(dv))
        return;
    const Timelines::Range x = store.xRange(), y = store.yRange();
    alignTicks(visible, dt, dv);
    store.setXRange({x.lowerBound - dt, x.upperBound - dt});
    store.setYRange({y.lowerBound - dv, y.upperBound - dv});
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
    const double t = xValues.empty() ? (double(visible.x.lowerBound) + visible.x.upperBound) / 2 : double(xValues[xValues.size() / 2]);
    const double v = yValues.empty() ? (double(visible.y.lowerBound) + visible.y.upperBound) / 2 : double(yValues[yValues.size() / 2]);
    return {t, v};
}
