/*
 * Computes grid lines, graph bounds, point conversions and scroll offsets from the arguments
 * alone, with no state kept between calls. Content coordinates tie the parts together: a graph
 * point's distance from the top-left of the bounds, times the zoom, is its place in the content,
 * and subtracting the scroll offset gives its place on the canvas. Bounds that grow to the left or
 * upwards therefore shift content coordinates, and a caller must adjust its offset to match.
 */
#include "GraphCanvasGeometry.h"

#include <algorithm>
#include <cmath>

namespace {

bool isFiniteValue(double value) { return std::isfinite(value); }

double clampToLimit(double value)
{
    return std::clamp(value, -GraphCanvasGeometry::boundsLimit, GraphCanvasGeometry::boundsLimit);
}

} // namespace

GraphCanvasGeometry::GridLines GraphCanvasGeometry::gridLines(const QRectF& graphRect,
                                                              double spacing)
{
    GridLines lines;
    // Checked before the casts below: converting an infinite value to an integer is undefined, and
    // a negative count could become a huge size in reserve. A zero width or height passes and
    // gives a single line on that axis.
    if (!isFinite(graphRect) || graphRect.width() < 0 || graphRect.height() < 0
        || !isFiniteValue(spacing) || spacing <= 0)
        return lines;
    // Whole cells, halves up; whole-point positions from the truncated origin.
    const auto columns = static_cast<long long>(graphRect.width() / spacing + 0.5);
    const auto rows = static_cast<long long>(graphRect.height() / spacing + 0.5);
    const double x0 = std::trunc(graphRect.x());
    const double y0 = std::trunc(graphRect.y());
    const double xEnd = std::trunc(graphRect.x() + spacing * static_cast<double>(columns));
    const double yEnd = std::trunc(graphRect.y() + spacing * static_cast<double>(rows));
    lines.vertical.reserve(static_cast<size_t>(columns) + 1);
    lines.horizontal.reserve(static_cast<size_t>(rows) + 1);
    // The upper limit is included because n cells need n + 1 lines: width 250 at spacing 20 gives
    // 12.5, rounded to 13 columns and 14 lines.
    for (long long i = 0; i <= columns; ++i) {
        const double x = x0 + static_cast<double>(i) * spacing;
        lines.vertical.emplace_back(x, y0, x, yEnd);
    }
    for (long long j = 0; j <= rows; ++j) {
        const double y = y0 + static_cast<double>(j) * spacing;
        lines.horizontal.emplace_back(x0, y, xEnd, y);
    }
    return lines;
}

QRectF GraphCanvasGeometry::unite(const QRectF& a, const QRectF& b)
{
    // Normalizing first turns a negative width or height into ordered edges, which the minima and
    // maxima below rely on.
    const QRectF na = a.normalized();
    const QRectF nb = b.normalized();
    const double left = std::min(na.left(), nb.left());
    const double top = std::min(na.top(), nb.top());
    const double right = std::max(na.right(), nb.right());
    const double bottom = std::max(na.bottom(), nb.bottom());
    return QRectF(left, top, right - left, bottom - top);
}

QRectF GraphCanvasGeometry::grownBounds(const QRectF& previous, const std::vector<QRectF>& frames)
{
    QRectF result(0, 0, 0, 0);
    for (const QRectF& frame : frames) {
        if (!isFinite(frame))
            continue;
        result = unite(result, frame.adjusted(-boundsMargin, -boundsMargin, boundsMargin,
                                              boundsMargin));
    }
    // One finite frame, even of zero size, is already 200 wide and high after the margins, so
    // ordinary frames do not reach this fallback.
    if (result.width() == 0 && result.height() == 0)
        result.setSize(QSizeF(emptyBoundsSize, emptyBoundsSize));
    if (isFinite(previous))
        result = unite(previous, result);
    // Edges are clamped one by one instead of the size: a right edge at 5,000,000 stops at
    // 1,000,000 while the left edge stays where it was.
    const double left = clampToLimit(result.left());
    const double top = clampToLimit(result.top());
    return QRectF(QPointF(left, top),
                  QPointF(clampToLimit(result.right()), clampToLimit(result.bottom())));
}

QPointF GraphCanvasGeometry::canvasToGraph(const QPointF& canvasPoint, const QSizeF& contentOffset,
                                           double zoomFactor, const QPointF& boundsOrigin)
{
    // The zoom factor must not be zero. Canvas x 30 with offset 70, zoom 2 and origin -100 gives
    // 100 / 2 - 100 = -50.
    return QPointF((canvasPoint.x() + contentOffset.width()) / zoomFactor + boundsOrigin.x(),
                   (canvasPoint.y() + contentOffset.height()) / zoomFactor + boundsOrigin.y());
}

QPointF GraphCanvasGeometry::graphToCanvas(const QPointF& graphPoint, const QSizeF& contentOffset,
                                           double zoomFactor, const QPointF& boundsOrigin)
{
    return QPointF((graphPoint.x() - boundsOrigin.x()) * zoomFactor - contentOffset.width(),
                   (graphPoint.y() - boundsOrigin.y()) * zoomFactor - contentOffset.height());
}

QSizeF GraphCanvasGeometry::offsetShowing(const QPointF& graphPoint, const QPointF& canvasPoint,
                                          const QRectF& bounds, double zoomFactor,
                                          const QSizeF& visibleSize)
{
    const QSizeF content = contentSize(bounds, zoomFactor);
    const auto axis = [](double wanted, double contentExtent, double visibleExtent) {
        // The inner maximum keeps the upper limit from falling below zero when the content is
        // smaller than the visible area, which std::clamp requires. Wanting 700 with content 1000
        // and visible 400 gives 600.
        return std::clamp(wanted, 0.0, std::max(0.0, contentExtent - visibleExtent));
    };
    return QSizeF(
        axis((graphPoint.x() - bounds.x()) * zoomFactor - canvasPoint.x(), content.width(),
             visibleSize.width()),
        axis((graphPoint.y() - bounds.y()) * zoomFactor - canvasPoint.y(), content.height(),
             visibleSize.height()));
}

QSizeF GraphCanvasGeometry::contentSize(const QRectF& bounds, double zoomFactor)
{
    return QSizeF(bounds.width() * zoomFactor, bounds.height() * zoomFactor);
}

QPointF GraphCanvasGeometry::drawablePosition(const QPointF& position)
{
    // One bad coordinate discards both, so the good one is not kept.
    return isFiniteValue(position.x()) && isFiniteValue(position.y()) ? position : QPointF(0, 0);
}

bool GraphCanvasGeometry::isFinite(const QRectF& rect)
{
    return isFiniteValue(rect.x()) && isFiniteValue(rect.y()) && isFiniteValue(rect.width()) && isFiniteValue(rect.height());
}
