#pragma once

#include <QLineF>
#include <QPointF>
#include <QRectF>
#include <QSizeF>

#include <vector>

// The geometry of the graph canvas as plain functions: the background grid, the graph bounds
// that size the scrollable area, and the conversions between canvas points (points of the
// visible area) and graph coordinates under a zoom factor and a scroll offset.
class GraphCanvasGeometry {
public:
    GraphCanvasGeometry() = delete;

    // Bounds never leave this box, so scene rectangles and scroll ranges stay valid for any
    // position a file holds.
    static constexpr double boundsLimit = 1'000'000.0;
    // A node frame is grown by this much on every side before it joins the bounds.
    static constexpr double boundsMargin = 100.0;
    // The size of the bounds of a graph whose nodes report no frame.
    static constexpr double emptyBoundsSize = 1000.0;
    // The bounds of a canvas before its first update.
    static QRectF initialBounds() { return QRectF(0, 0, 100, 100); }

    struct GridLines {
        std::vector<QLineF> vertical;
        std::vector<QLineF> horizontal;
    };

    // Lines of whole cells of `spacing` starting at the rectangle's origin truncated to whole
    // points and covering its width and height rounded to whole cells. Nothing for a rectangle
    // that is not finite or has a negative size, or for a spacing that is not positive.
    static GridLines gridLines(const QRectF& graphRect, double spacing);

    // The union of the frames, each grown by the margin, with the rectangle (0, 0, 0, 0); 1000
    // wide and high when that is empty; united with `previous`, so the bounds never shrink.
    // Frames that are not finite are skipped; the result is clamped to ±boundsLimit.
    static QRectF grownBounds(const QRectF& previous, const std::vector<QRectF>& frames);

    // The union that keeps zero-sized rectangles (QRectF::united drops them).
    static QRectF unite(const QRectF& a, const QRectF& b);

    // The graph point under a canvas point, with the content scrolled by `contentOffset` (the
    // scrolled distance of the content's top-left corner, in canvas points).
    static QPointF canvasToGraph(const QPointF& canvasPoint, const QSizeF& contentOffset,
                                 double zoomFactor, const QPointF& boundsOrigin);
    // The inverse of canvasToGraph.
    static QPointF graphToCanvas(const QPointF& graphPoint, const QSizeF& contentOffset,
                                 double zoomFactor, const QPointF& boundsOrigin);

    // The content offset that shows `graphPoint` at `canvasPoint`, kept within the scrollable
    // range of content `bounds` × zoom in a visible area of `visibleSize`.
    static QSizeF offsetShowing(const QPointF& graphPoint, const QPointF& canvasPoint,
                                const QRectF& bounds, double zoomFactor, const QSizeF& visibleSize);

    // The scrollable area: the bounds' size times the zoom factor.
    static QSizeF contentSize(const QRectF& bounds, double zoomFactor);

    // A patch position from a file: a position that is not finite is drawn at the origin.
    static QPointF drawablePosition(const QPointF& position);
    static bool isFinite(const QRectF& rect);
};
