#pragma once

#include "Patches/Timeline/Timelines.h"
#include "TimelineAxes.h"

#include <QPointF>
#include <QSizeF>

#include <optional>
#include <vector>

// The view state of one curve editor over a store (canvas size, tick lists, grid step, pan) and
// the operations that move the visible area: zoom, fit, pan, size tracking. Zoom and fit write
// the store's zoom factors and ranges (view state, never saved); nothing here marks a document
// edited. No widgets: the inspector holds one and tests drive it headless. Main thread.
//
// The grid keeps its labels legible at any zoom: each axis's step is the smallest of the series
// 1, 2, 5 x 10^n that is at least 0.1 / the axis's zoom factor and that puts neighbouring labels
// their own width apart (time labels) or half their height apart (value labels) on the canvas;
// the labels take as many decimals as their step needs (TimelineAxes::decimalsFor), and the
// horizontal inset grows to give the widest value label room. The step and the inset are chosen
// again when the editor appears, zooms, fits or changes size; a pan keeps them.
class TimelineInspectorState {
public:
    static constexpr double kMinimumCanvasWidth = 350;
    static constexpr double kMinimumCanvasHeight = 250;
    static constexpr double kMinimumInset = 30;
    // Drags shorter than this (in points) are clicks, not pans.
    static constexpr double kPanThreshold = 2;

    struct GridStep {
        double x = 0.1;
        double y = 0.1;
        friend bool operator==(const GridStep&, const GridStep&) = default;
    };

    double width = 1000;
    double height = 500;
    double horizontalInset = 30;
    double verticalInset = 30;
    std::vector<double> xValues;
    std::vector<double> yValues;
    GridStep gridStep;
    TimelineAxes::Format labelFormat;

    // The plain tick lists of the visible ranges (the editor coming on screen).
    void appear(const Timelines& store);
    // Stores both factors and aligns both lists to the grid steps of the new zoom.
    void setZoom(Timelines& store, double x, double y);
    // Scales the store's zoom to the timelines' key frames, centres the visible ranges on them
    // and aligns both lists to the grid steps of the new view. Timelines without key frames
    // change nothing.
    void fit(Timelines& store, const std::vector<TimelinePtr>& timelines);
    // The grid steps and inset for the current view and canvas size, with aligned lists (after
    // the canvas changed size).
    void relayout(const Timelines& store);
    // One step of a pan from the pointer at from to to (canvas points): the curves follow the
    // pointer, every grid line keeps its place while its label changes.
    void panStep(Timelines& store, QPointF from, QPointF to);
    // A pan in progress: the pointer at its last step.
    std::optional<QPointF> gridDragStart;
    // Takes max(offered, 350 x 250) as the canvas size; true when it changed.
    bool trackSize(QSizeF offered);
    // Where "+" adds a key frame: the middle of the visible ranges, or the tick nearest to it on
    // each axis when one lies within half a step.
    QPointF addPosition(const Timelines& store) const;

private:
    // Sets the grid steps, the label decimals and the horizontal inset for the visible ranges.
    void chooseGrid(const Timelines& store);
    void alignTicks(const Timelines::ZoomedRange& visible, double shiftX, double shiftY);
};
