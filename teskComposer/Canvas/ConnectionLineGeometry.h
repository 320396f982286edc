#pragma once

#include "App/TKPreferences.h"
#include "Canvas/ConnectionLineState.h"

#include <QPainterPath>
#include <QPen>
#include <QPointF>

// The route of a connection line: where the legs of a backward rectangular route stand and how far
// a curve reaches (their meaning is in path()).
struct ConnectionRoute {
    double xDistance = 30;  // first vertical leg of a backward route, from the start's x
    double xDistance2 = -30; // last vertical leg of a backward route, from the end's x
    double xRatio = 0.5;    // reach of a curve; vertical leg of a forward rectangular route
    double yRatio = 0.5;    // middle leg of a backward route, as a part of the height

    bool operator==(const ConnectionRoute&) const = default;
};

// The geometry of connection lines as plain functions: the path of each line style, the pen it is
// stroked with and the shape that takes the pointer.
class ConnectionLineGeometry {
public:
    ConnectionLineGeometry() = delete;

    static constexpr double lineWidth = 5;
    static constexpr double circleWidth = 5;
    // Opacity of the lines that are not picked out while some are (debug mode).
    static constexpr double dimmedOpacity = 0.2;

    // How far a curve's control points reach from its ends before xRatio: grows as the end moves
    // left of the start, at most 150. Single precision, as the lines were always drawn.
    static double curveReach(const QPointF& start, const QPointF& end);

    // The path from start to end in the style, then a ring of `ringWidth` around the end. A
    // backward rectangular route (start right of end) draws only the leg `part` (0 first, 1
    // middle, 2 last; another number draws the ring alone); every other route draws all of it.
    // Empty when a point, a route value or the ring width is not finite.
    static QPainterPath path(TKPreferences::LineStyle style, const QPointF& start, const QPointF& end,
                             const ConnectionRoute& route, int part, double ringWidth = circleWidth);

    // The line's pen: 5 wide, flat caps, miter joins (limit 10), dashed 8 on 3 off when the state
    // asks for it.
    static QPen pen(ConnectionLineState state);

    // The area that takes the pointer: the stroke's outline alone, never the area between a curve
    // and its chord.
    static QPainterPath hitShape(const QPainterPath& path);
};
