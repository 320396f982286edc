#pragma once

#include "Patches/Timeline/Timelines.h"

#include <QPointF>
#include <QSizeF>

#include <optional>
#include <vector>

// The view state of one curve editor over a store (canvas size, tick lists, grid step, pan) and
// the operations that move the visible area: zoom, fit, pan, size tracking. Zoom and fit write
// the store's zoom factors and ranges (view state, never saved); nothing here marks a document
// edited. No widgets: the inspector holds one and tests drive it headless. Main thread.
class TimelineInspectorState {
public:
    static constexpr double kMinimumCanvasWidth = 350;
    static constexpr double kMinimumCanvasHeight = 250;
    // Drags shorter than this (in points) are clicks, not pans.
    static constexpr double kPanThreshold = 2;

    struct GridStep {
        float x = 0.1f;
        float y = 0.1f;
        friend bool operator==(const GridStep&, const GridStep&) = default;
    };

    double width = 1000;
    double height = 500;
    double horizontalInset = 30;
    double verticalInset = 30;
    std::vector<float> xValues;
    std::vector<float> yValues;
    GridStep gridStep;

    // The plain tick lists of the visible ranges (the editor coming on screen).
    void appear(const Timelines& store);
    // Stores both factors, sets the grid step to 0.1 over each and aligns both lists.
    void setZoom(Timelines& store, float x, float y);
    // Scales the store's zoom to the timelines' key frames and centres the visible ranges on
    // them; the grid step stays. Timelines without key frames change nothing.
    void fit(Timelines& store, const std::vector<TimelinePtr>& timelines);
    // One step of a pan from the pointer at from to to (canvas points): the curves follow the
    // pointer, every grid line keeps its place while its label changes.
    void panStep(Timelines& store, QPointF from, QPointF to);
    // A pan in progress: the pointer at its last step.
    std::optional<QPointF> gridDragStart;
    // Takes max(offered, 350 x 250) as the canvas size; true when it changed.
    bool trackSize(QSizeF offered);
    // Where "+" adds a key frame: the middle time and value ticks, or the centre of the visible
    // ranges while a list is empty.
    QPointF addPosition(const Timelines& store) const;

private:
    void alignTicks(const Timelines::ZoomedRange& visible, float shiftX, float shiftY);
};
