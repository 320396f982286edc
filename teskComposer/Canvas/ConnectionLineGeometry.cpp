/*
 * Computes the shapes of a connection line from its two ends, a style and a route, without keeping
 * any state. path lays out the line and its end ring, pen says how to stroke it, and hitShape
 * turns a finished path into the area that takes the pointer. hitShape repeats the pen's width,
 * cap, join and miter limit, so these must change together or the pointer area no longer fits the
 * drawn line.
 */
#include "ConnectionLineGeometry.h"

#include <QPainterPathStroker>

#include <algorithm>
#include <cmath>

namespace {

bool isFinite(const QPointF& point)
{
    return std::isfinite(point.x()) && std::isfinite(point.y());
}

bool isFinite(const ConnectionRoute& route)
{
    return std::isfinite(route.xDistance) && std::isfinite(route.xDistance2) && std::isfinite(route.xRatio) &&
           std::isfinite(route.yRatio);
}

// The caller must have moved the path to s, where part 0 begins. With s (100, 0), e (0, 80) and
// the default route, the first vertical leg stands at x 130, the middle leg at y 40 and the last
// vertical leg at x -30.
void addBackwardLeg(QPainterPath& path, const QPointF& s, const QPointF& e, const ConnectionRoute& route, int part)
{
    double height = std::abs(e.y() - s.y()) * route.yRatio;
    if (e.y() <= s.y())
        height = -height;
    const double middleY = s.y() + height;
    const double firstX = s.x() + route.xDistance;
    const double lastX = e.x() + route.xDistance2;
    switch (part) {
    case 0:
        path.lineTo(firstX, s.y());
        path.lineTo(firstX, middleY);
        break;
    case 1:
        // This replaces the caller's move to the start, so no line is drawn from there to this
        // leg.
        path.moveTo(firstX, middleY);
        path.lineTo(lastX, middleY);
        break;
    case 2:
        path.moveTo(lastX, middleY);
        path.lineTo(lastX, e.y());
        path.lineTo(e);
        break;
    default:
        break;
    }
}

} // namespace

double ConnectionLineGeometry::curveReach(const QPointF& start, const QPointF& end)
{
    const double dx = end.x() - start.x();
    // The factor is 1 from dx 45 upwards and grows by 1 for each 45 further left: 2 at dx 0, 3 at
    // dx -45. A level line with dx -45 thus reaches 45 * 3 * 0.5 = 67.5.
    const float f = dx - 45 >= 0 ? 1.0f : static_cast<float>((dx - 45) / -45 + 1);
    const float distance = std::hypot(static_cast<float>(dx), static_cast<float>(end.y() - start.y()));
    return std::min(static_cast<double>(f * distance) * 0.5, 150.0);
}

QPainterPath ConnectionLineGeometry::path(TKPreferences::LineStyle style, const QPointF& start, const QPointF& end,
                                          const ConnectionRoute& route, int part, double ringWidth)
{
    QPainterPath path;
    if (!isFinite(start) || !isFinite(end) || !isFinite(route) || !std::isfinite(ringWidth))
        return path;
    path.moveTo(start);
    switch (style) {
    case TKPreferences::LineStyle::lines:
        path.lineTo(end);
        break;
    case TKPreferences::LineStyle::curves: {
        // The cap of 150 applies before the ratio, so the default ratio of 0.5 gives a reach of at
        // most 75. Both control points are level with their ends, which makes the curve leave and
        // arrive horizontally.
        const double reach = route.xRatio * curveReach(start, end);
        path.cubicTo(QPointF(start.x() + reach, start.y()), QPointF(end.x() - reach, end.y()), end);
        break;
    }
    case TKPreferences::LineStyle::rectangular:
        if (start.x() <= end.x()) {
            // The ratio counts back from the end: from x 0 to x 100 with a ratio of 0.25, the
            // vertical leg stands at 75.
            const double legX = end.x() - std::abs(end.x() - start.x()) * route.xRatio;
            path.lineTo(legX, start.y());
            path.lineTo(legX, end.y());
            path.lineTo(end);
        } else {
            addBackwardLeg(path, start, end, route, part);
        }
        break;
    }
    // The ellipse is a closed subpath of its own, so no line joins it to the leg before it.
    path.addEllipse(QRectF(end.x() - ringWidth / 2, end.y() - ringWidth / 2, ringWidth, ringWidth));
    return path;
}

QPen ConnectionLineGeometry::pen(ConnectionLineState state)
{
    QPen pen(connectionLineColor(state), lineWidth, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
    pen.setMiterLimit(10);
    // Dash lengths are in pen widths: 8 and 3 points.
    if (connectionLineIsDashed(state))
        pen.setDashPattern({8 / lineWidth, 3 / lineWidth});
    pen.setDashOffset(0);
    return pen;
}

QPainterPath ConnectionLineGeometry::hitShape(const QPainterPath& path)
{
    // The stroker has no dash pattern, so the gaps of a dashed line take the pointer too.
    QPainterPathStroker stroker;
    stroker.setWidth(lineWidth);
    stroker.setCapStyle(Qt::FlatCap);
    stroker.setJoinStyle(Qt::MiterJoin);
    stroker.setMiterLimit(10);
    return stroker.createStroke(path);
}
