// The canvas geometry: grid lines, graph bounds, and the conversions between canvas points and
// graph coordinates under zoom and scroll.

#include "Canvas/GraphCanvasGeometry.h"

#include "TKGeometryPrinters.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace {

using Geometry = GraphCanvasGeometry;

// NaN compares unequal even to itself, so it is used only as input and no expected value holds
// one.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// The vectors are compared element by element, so order counts too: vertical lines run left to
// right, horizontal ones top to bottom.
struct GridCase {
    std::string name;
    QRectF rect;
    double spacing;
    std::vector<QLineF> vertical;
    std::vector<QLineF> horizontal;
};

TEST(GraphCanvasGeometryTest, GridLinesCoverWholeCellsFromTheTruncatedOrigin)
{
    // The cell count is the side divided by the spacing, rounded to the nearest whole number: 450
    // / 200 = 2.25 gives two cells and so three vertical lines. Lines end at the last whole cell,
    // not at the rectangle's edge, so with 250 / 200 = 1.25 the vertical ones stop at y = 200.
    // Halves go up: 150 / 100 = 1.5 gives two cells and reaches x = 200, beyond the rectangle.
    const std::vector<GridCase> cases = {
        {"medium cells round 2.75 and 1.75 down", QRectF(0, 0, 450, 250), 200,
         {QLineF(0, 0, 0, 200), QLineF(200, 0, 200, 200), QLineF(400, 0, 400, 200)},
         {QLineF(0, 0, 400, 0), QLineF(0, 200, 400, 200)}},
        {"halves round up", QRectF(0, 0, 150, 50), 100,
         {QLineF(0, 0, 0, 100), QLineF(100, 0, 100, 100), QLineF(200, 0, 200, 100)},
         {QLineF(0, 0, 200, 0), QLineF(0, 100, 200, 100)}},
        {"fractional origin truncates towards zero", QRectF(-120.7, 35.2, 100, 100), 100,
         {QLineF(-120, 35, -120, 135), QLineF(-20, 35, -20, 135)},
         {QLineF(-120, 35, -20, 35), QLineF(-120, 135, -20, 135)}},
        {"empty rectangle gives one line of each, of length 0", QRectF(3.9, -7.9, 0, 0), 400,
         {QLineF(3, -7, 3, -7)}, {QLineF(3, -7, 3, -7)}},
        {"negative width draws nothing", QRectF(0, 0, -10, 100), 100, {}, {}},
        {"NaN origin draws nothing", QRectF(nan, 0, 100, 100), 100, {}, {}},
        {"infinite height draws nothing", QRectF(0, 0, 100, inf), 100, {}, {}},
        {"zero spacing draws nothing", QRectF(0, 0, 100, 100), 0, {}, {}},
    };
    for (const GridCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Geometry::GridLines lines = Geometry::gridLines(c.rect, c.spacing);
        EXPECT_EQ(lines.vertical, c.vertical);
        EXPECT_EQ(lines.horizontal, c.horizontal);
    }
}

TEST(GraphCanvasGeometryTest, GridOfALargeGraphHasOneLinePerCellEdge)
{
    // 10000 / 100 gives 100 cells, whose edges number one more.
    const Geometry::GridLines lines = Geometry::gridLines(QRectF(0, 0, 10000, 10000), 100);
    EXPECT_EQ(lines.vertical.size(), 101u);
    EXPECT_EQ(lines.horizontal.size(), 101u);
    EXPECT_EQ(lines.vertical.back(), QLineF(10000, 0, 10000, 10000));
}

struct BoundsCase {
    std::string name;
    QRectF previous;
    std::vector<QRectF> frames;
    QRectF expected;
};

TEST(GraphCanvasGeometryTest, BoundsGrowAroundFramesAndNeverShrink)
{
    const QRectF start = Geometry::initialBounds();
    const double limit = Geometry::boundsLimit;
    // The frame (50, 50, 100, 40) grown by 100 on all sides spans (-50, -50) to (250, 190), hence
    // 300 x 240. A frame ending at 950 moves the right side to 1050, and with the left kept at -50
    // the width is 1100. The far case ends exactly at the limit, with no margin beyond it.
    const std::vector<BoundsCase> cases = {
        {"no frames give 1000 x 1000 at the origin", start, {}, QRectF(0, 0, 1000, 1000)},
        {"one frame grown by 100", start, {QRectF(50, 50, 100, 40)},
         QRectF(-50, -50, 300, 240)},
        {"the origin stays inside", QRectF(), {QRectF(500, 500, 10, 10)},
         QRectF(0, 0, 610, 610)},
        {"frames moved right keep the left extent", QRectF(-50, -50, 300, 240),
         {QRectF(850, 50, 100, 40)}, QRectF(-50, -50, 1100, 240)},
        {"a NaN frame is skipped", start, {QRectF(nan, 0, 10, 10), QRectF(50, 50, 100, 40)},
         QRectF(-50, -50, 300, 240)},
        {"an infinite frame is skipped", start, {QRectF(0, 0, inf, 10)},
         QRectF(0, 0, 1000, 1000)},
        {"far frames are clamped", start, {QRectF(-1e300, 0, 10, 10), QRectF(0, 0, 1e300, 1e300)},
         QRectF(-limit, -100, 2 * limit, limit + 100)},
        {"a previous rectangle that is not finite is dropped", QRectF(0, 0, nan, 10), {},
         QRectF(0, 0, 1000, 1000)},
    };
    for (const BoundsCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Geometry::grownBounds(c.previous, c.frames), c.expected);
    }
}

TEST(GraphCanvasGeometryTest, UnionKeepsZeroSizedRectangles)
{
    // QRectF::united leaves out a null rectangle, which would lose the point at the origin; unite
    // keeps it, so the result spans 0 to 15.
    EXPECT_EQ(Geometry::unite(QRectF(0, 0, 0, 0), QRectF(10, 10, 5, 5)), QRectF(0, 0, 15, 15));
    // A negative size counts as the span it covers, here 5 to 10 on both axes.
    EXPECT_EQ(Geometry::unite(QRectF(10, 10, -5, -5), QRectF(0, 0, 0, 0)), QRectF(0, 0, 10, 10));
}

TEST(GraphCanvasGeometryTest, CanvasAndGraphPointsConvertBothWays)
{
    // Zoom 2, scrolled (100, 50), bounds from (-50, -50).
    const QSizeF offset(100, 50);
    // The canvas point is (graph - origin) * zoom - offset: (100 + 50) * 2 - 100 = 200 across and
    // (25 + 50) * 2 - 50 = 100 down. The offset is in canvas units, so it comes off after the
    // scaling.
    const QPointF origin(-50, -50);
    EXPECT_EQ(Geometry::canvasToGraph(QPointF(200, 100), offset, 2, origin), QPointF(100, 25));
    EXPECT_EQ(Geometry::graphToCanvas(QPointF(100, 25), offset, 2, origin), QPointF(200, 100));
    // At zoom 1 and rest the bounds' origin is the canvas's top-left corner.
    EXPECT_EQ(Geometry::graphToCanvas(origin, QSizeF(0, 0), 1, origin), QPointF(0, 0));
    EXPECT_EQ(Geometry::contentSize(QRectF(-50, -50, 300, 240), 2), QSizeF(600, 480));
}

TEST(GraphCanvasGeometryTest, OffsetShowingAPointStaysInTheScrollableRange)
{
    const QRectF bounds(-50, -50, 300, 240); // 600 x 480 at zoom 2
    // The largest offset is the content less the visible area: (600 - 200, 480 - 100) = (400,
    // 380).
    const QSizeF visible(200, 100);
    // The graph point (100, 25) at the canvas point (200, 100) needs the offset (100, 50).
    EXPECT_EQ(Geometry::offsetShowing(QPointF(100, 25), QPointF(200, 100), bounds, 2, visible),
              QSizeF(100, 50));
    // Points near the edges clamp to the range [0, content - visible].
    EXPECT_EQ(Geometry::offsetShowing(QPointF(-50, -50), QPointF(100, 50), bounds, 2, visible),
              QSizeF(0, 0));
    // The far corner of the bounds lies at (600, 480) in the content, so showing it at (0, 0)
    // would need that offset; the clamp cuts it to (400, 380).
    EXPECT_EQ(Geometry::offsetShowing(QPointF(250, 190), QPointF(0, 0), bounds, 2, visible),
              QSizeF(400, 380));
    // A visible area larger than the content does not scroll.
    EXPECT_EQ(Geometry::offsetShowing(QPointF(100, 100), QPointF(0, 0), bounds, 2,
                                      QSizeF(1000, 1000)),
              QSizeF(0, 0));
}

TEST(GraphCanvasGeometryTest, PositionsThatAreNotFiniteAreDrawnAtTheOrigin)
{
    EXPECT_EQ(Geometry::drawablePosition(QPointF(12.5, -3)), QPointF(12.5, -3));
    // One coordinate that is not finite discards both, so the 4 is not kept.
    EXPECT_EQ(Geometry::drawablePosition(QPointF(nan, 4)), QPointF(0, 0));
    EXPECT_EQ(Geometry::drawablePosition(QPointF(4, -inf)), QPointF(0, 0));
}

} // namespace
