// Paths of the three line styles with the curve's reach, the ring at the end, bad input, and the
// shape that takes the pointer.

#include "Canvas/ConnectionLineGeometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

using Style = TKPreferences::LineStyle;

// One path element reduced to its type and coordinates, so that expected paths can be written as
// plain lists. The defaulted == compares doubles exactly, so expected coordinates must match to
// the last bit.
struct Element {
    QPainterPath::ElementType type;
    double x;
    double y;
    bool operator==(const Element&) const = default;
};

// A cubic takes three elements: Curve holds the first control point, and the two Data that follow
// hold the second control point and the end point.
constexpr auto Move = QPainterPath::MoveToElement;
constexpr auto Line = QPainterPath::LineToElement;
constexpr auto Curve = QPainterPath::CurveToElement;
constexpr auto Data = QPainterPath::CurveToDataElement;

// A ring is a move and four curves (13 elements).
constexpr int ringElements = 13;

// The elements before the ring, which is taken to be the last 13. A path of 15 elements yields its
// first two; one with 13 or fewer yields an empty list.
std::vector<Element> lineElements(const QPainterPath& path)
{
    std::vector<Element> elements;
    for (int i = 0; i + ringElements < path.elementCount(); ++i) {
        const QPainterPath::Element e = path.elementAt(i);
        elements.push_back({e.type, e.x, e.y});
    }
    return elements;
}

// Rebuilds the ring from the last 13 elements, since the bounds of the whole path would include
// the line. The path must hold at least that many, or the first index turns negative.
QRectF ringBounds(const QPainterPath& path)
{
    QPainterPath ring;
    const int first = path.elementCount() - ringElements;
    ring.moveTo(path.elementAt(first));
    // Each step of three consumes one cubic: two control points and its end point.
    for (int i = first + 1; i < path.elementCount(); i += 3)
        ring.cubicTo(path.elementAt(i), path.elementAt(i + 1), path.elementAt(i + 2));
    return ring.boundingRect();
}

// GoogleTest finds this by argument-dependent lookup, so it has to stay in Element's namespace; a
// failed comparison then prints readable elements.
void PrintTo(const Element& e, std::ostream* os)
{
    *os << "{" << e.type << ", " << e.x << ", " << e.y << "}";
}

TEST(ConnectionLineGeometryTest, PathsOfTheThreeStyles)
{
    const ConnectionRoute route; // 30, -30, 0.5, 0.5
    struct Case {
        const char* name;
        Style style;
        QPointF start;
        QPointF end;
        // Picks the piece of a backward rectangular route, where each piece starts at the point
        // the one before ended on. The forward cases expect the whole line whatever the part.
        int part;
        std::vector<Element> expected;
    };
    // Points a path already stands at are not repeated.
    const Case cases[] = {
        {"straight", Style::lines, {10, 20}, {110, 70}, 0, {{Move, 10, 20}, {Line, 110, 70}}},
        {"curve, end right", Style::curves, {0, 0}, {100, 0}, 0, {{Move, 0, 0}, {Curve, 25, 0}, {Data, 75, 0}, {Data, 100, 0}}},
        // The end straight below: f = 2, the reach 400 is held at 150.
        {"curve, end below", Style::curves, {0, 0}, {0, 400}, 0, {{Move, 0, 0}, {Curve, 75, 0}, {Data, -75, 400}, {Data, 0, 400}}},
        {"rectangular forward", Style::rectangular, {0, 0}, {200, 100}, 2,
         {{Move, 0, 0}, {Line, 100, 0}, {Line, 100, 100}, {Line, 200, 100}}},
        {"rectangular, level x is forward", Style::rectangular, {50, 0}, {50, 100}, 1,
         {{Move, 50, 0}, {Line, 50, 100}}},
        {"backward part 0", Style::rectangular, {200, 100}, {0, 300}, 0, {{Move, 200, 100}, {Line, 230, 100}, {Line, 230, 200}}},
        {"backward part 1", Style::rectangular, {200, 100}, {0, 300}, 1, {{Move, 230, 200}, {Line, -30, 200}}},
        {"backward part 2", Style::rectangular, {200, 100}, {0, 300}, 2,
         {{Move, -30, 200}, {Line, -30, 300}, {Line, 0, 300}}},
        // The end above the start: the middle leg lies above too.
        {"backward upwards, part 1", Style::rectangular, {200, 300}, {0, 100}, 1, {{Move, 230, 200}, {Line, -30, 200}}},
        {"backward part 3 draws the ring alone", Style::rectangular, {200, 100}, {0, 300}, 3, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QPainterPath path = ConnectionLineGeometry::path(c.style, c.start, c.end, route, c.part);
        // Guards ringBounds, which indexes back from the end of the path.
        ASSERT_GE(path.elementCount(), ringElements);
        EXPECT_EQ(lineElements(path), c.expected);
        // The ring is expected around the end for every part, even backward parts 0 and 1, whose
        // lines stop short of it.
        EXPECT_EQ(ringBounds(path), QRectF(c.end.x() - 2.5, c.end.y() - 2.5, 5, 5));
    }
}

// The exact comparison pins the rounding: f and the distance are floats and are multiplied as
// floats, and only the product is widened before halving.
TEST(ConnectionLineGeometryTest, CurveReachIsSinglePrecision)
{
    const QPointF start(0.3, 0.1);
    const QPointF end(10.7, 7.9);
    const float f = static_cast<float>((end.x() - start.x() - 45) / -45 + 1);
    const float distance = std::hypot(static_cast<float>(end.x() - start.x()), static_cast<float>(end.y() - start.y()));
    EXPECT_EQ(ConnectionLineGeometry::curveReach(start, end), static_cast<double>(f * distance) * 0.5);
    // f grows by one for every 45 points the end lies left of the start.
    EXPECT_DOUBLE_EQ(ConnectionLineGeometry::curveReach({0, 0}, {-45, 0}), 67.5);
    // Here f = (-90 - 45) / -45 + 1 = 4, so the reach would be 90 * 4 / 2 = 180 and is held at
    // 150.
    EXPECT_DOUBLE_EQ(ConnectionLineGeometry::curveReach({0, 0}, {-90, 0}), 150);
    EXPECT_DOUBLE_EQ(ConnectionLineGeometry::curveReach({0, 0}, {45, 0}), 22.5);
}

// Uses a different value for each route parameter, so that swapping two of them shows up.
TEST(ConnectionLineGeometryTest, RouteParametersMoveTheLegs)
{
    // The forward middle leg stands at x = 150, a quarter of the width back from the end.
    const ConnectionRoute route{50, -10, 0.25, 0.75};
    EXPECT_EQ(lineElements(ConnectionLineGeometry::path(Style::rectangular, {0, 0}, {200, 100}, route, 0)),
              (std::vector<Element>{{Move, 0, 0}, {Line, 150, 0}, {Line, 150, 100}, {Line, 200, 100}}));
    // The backward leg runs from 200 + 50 to 0 - 10, at y = 100 + 0.75 * 200 = 250.
    EXPECT_EQ(lineElements(ConnectionLineGeometry::path(Style::rectangular, {200, 100}, {0, 300}, route, 1)),
              (std::vector<Element>{{Move, 250, 250}, {Line, -10, 250}}));
    // The reach is 50, and xRatio scales it for both control points: 50 * 0.25 = 12.5 in from
    // either end.
    EXPECT_EQ(lineElements(ConnectionLineGeometry::path(Style::curves, {0, 0}, {100, 0}, route, 0)),
              (std::vector<Element>{{Move, 0, 0}, {Curve, 12.5, 0}, {Data, 87.5, 0}, {Data, 100, 0}}));
}

TEST(ConnectionLineGeometryTest, ValuesThatAreNotFiniteGiveNoPath)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        QPointF start;
        QPointF end;
        ConnectionRoute route;
    };
    // One bad value per case. Every style must reject it, even where it would not be used:
    // straight lines take no route values, and part 0 of a backward route does not depend on
    // xDistance2.
    const Case cases[] = {
        {"start", {nan, 0}, {100, 0}, {}},
        {"end", {0, 0}, {100, inf}, {}},
        {"xDistance", {200, 0}, {0, 100}, {nan, -30, 0.5, 0.5}},
        {"xDistance2", {200, 0}, {0, 100}, {30, inf, 0.5, 0.5}},
        {"xRatio", {0, 0}, {100, 0}, {30, -30, nan, 0.5}},
        {"yRatio", {200, 0}, {0, 100}, {30, -30, 0.5, -inf}},
    };
    for (const Case& c : cases) {
        for (const Style style : TKPreferences::allLineStyles) {
            SCOPED_TRACE(c.name);
            const QPainterPath path = ConnectionLineGeometry::path(style, c.start, c.end, c.route, 0);
            EXPECT_EQ(path.elementCount(), 0);
            EXPECT_TRUE(ConnectionLineGeometry::hitShape(path).isEmpty());
        }
    }
}

TEST(ConnectionLineGeometryTest, HitShapeIsTheStrokeAlone)
{
    // An S-curve straight down: at a quarter of the way it lies 21 points right of its chord.
    const QPainterPath path = ConnectionLineGeometry::path(Style::curves, {0, 0}, {0, 400}, ConnectionRoute{}, 0);
    const QPainterPath hit = ConnectionLineGeometry::hitShape(path);
    // The curve at t = 0.25, with control points (75, 0) and (-75, 400): x = 0.421875 * 75 -
    // 0.140625 * 75 = 21.09375.
    const QPointF onCurve(21.09375, 62.5);
    const QPointF betweenCurveAndChord(10, 62.5);
    ASSERT_TRUE(path.contains(betweenCurveAndChord)); // what a filled shape would take
    EXPECT_FALSE(hit.contains(betweenCurveAndChord));
    EXPECT_TRUE(hit.contains(onCurve));
    // The curve runs almost vertically here, so a sideways offset is nearly the distance from the
    // line: the stroke's half width lies between 2 and 4.
    EXPECT_TRUE(hit.contains(onCurve + QPointF(2, 0)));
    EXPECT_FALSE(hit.contains(onCurve + QPointF(4, 0)));
    // The ring around the end takes the pointer too, below the end where no line runs.
    EXPECT_TRUE(hit.contains(QPointF(0, 403.5)));
}

} // namespace
