// The canvas viewport: zoom about the visible centre, scrolling within the content, and bounds
// that grow without moving what is on screen.

#include "Canvas/GraphCanvasViewport.h"

#include "TKGeometryPrinters.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace {

// A 400 x 300 view of bounds (-50, -50, 1000, 800) at zoom 1.
GraphCanvasViewport makeViewport()
{
    GraphCanvasViewport viewport;
    viewport.growBounds({QRectF(50, 50, 800, 600)});
    // The growth to the left and up moved the content with it.
    EXPECT_EQ(viewport.contentOffset(), QSizeF(50, 50));
    viewport.setVisibleSize(QSizeF(400, 300));
    viewport.scrollTo(QSizeF(0, 0));
    return viewport;
}

TEST(GraphCanvasViewportTest, StartsAtRestOnTheInitialBounds)
{
    const GraphCanvasViewport viewport;
    EXPECT_EQ(viewport.bounds(), QRectF(0, 0, 100, 100));
    EXPECT_EQ(viewport.contentOffset(), QSizeF(0, 0));
    EXPECT_EQ(viewport.zoomFactor(), 1.0);
}

TEST(GraphCanvasViewportTest, ConvertsThroughZoomAndScroll)
{
    GraphCanvasViewport viewport = makeViewport();
    ASSERT_EQ(viewport.bounds(), QRectF(-50, -50, 1000, 800));
    // At rest the bounds' origin is the top-left corner.
    EXPECT_EQ(viewport.graphToCanvas(QPointF(-50, -50)), QPointF(0, 0));
    viewport.scrollTo(QSizeF(20, 50));
    EXPECT_EQ(viewport.contentOffset(), QSizeF(20, 50));
    EXPECT_EQ(viewport.canvasToGraph(QPointF(0, 0)), QPointF(-30, 0));
    EXPECT_EQ(viewport.graphToCanvas(viewport.canvasToGraph(QPointF(123, 45))), QPointF(123, 45));
}

TEST(GraphCanvasViewportTest, ScrollingStaysWithinTheContent)
{
    GraphCanvasViewport viewport = makeViewport();
    struct Case {
        QSizeF wanted;
        QSizeF expected;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (const Case& c : std::vector<Case>{{QSizeF(-10, -5), QSizeF(0, 0)},
                                           {QSizeF(5000, 5000), QSizeF(600, 500)},
                                           {QSizeF(nan, 30), QSizeF(0, 30)}}) {
        viewport.scrollTo(c.wanted);
        EXPECT_EQ(viewport.contentOffset(), c.expected);
    }
    // A larger visible area pulls the offset back into the smaller range.
    viewport.scrollTo(QSizeF(600, 500));
    viewport.setVisibleSize(QSizeF(900, 700));
    EXPECT_EQ(viewport.contentOffset(), QSizeF(100, 100));
}

TEST(GraphCanvasViewportTest, ZoomKeepsTheVisibleCentre)
{
    GraphCanvasViewport viewport = makeViewport();
    viewport.scrollTo(QSizeF(200, 150));
    const QPointF centre = viewport.visibleCentre();
    for (const double zoom : {2.0, 0.75, 1.5}) {
        viewport.setZoomFactor(zoom);
        EXPECT_EQ(viewport.zoomFactor(), zoom);
        EXPECT_NEAR(viewport.visibleCentre().x(), centre.x(), 1e-9);
        EXPECT_NEAR(viewport.visibleCentre().y(), centre.y(), 1e-9);
    }
    EXPECT_EQ(viewport.contentSize(), QSizeF(1500, 1200));
    // Factors that are not finite and positive change nothing.
    for (const double bad : {0.0, -1.0, std::numeric_limits<double>::infinity()}) {
        viewport.setZoomFactor(bad);
        EXPECT_EQ(viewport.zoomFactor(), 1.5);
    }
}

TEST(GraphCanvasViewportTest, BoundsGrowingLeftOrUpKeepTheScreenInPlace)
{
    GraphCanvasViewport viewport = makeViewport();
    viewport.setZoomFactor(2);
    viewport.scrollTo(QSizeF(300, 200));
    const QPointF before = viewport.canvasToGraph(QPointF(10, 10));
    // A node far up and left grows the bounds by (400, 300) graph units.
    viewport.growBounds({QRectF(-350, -250, 10, 10)});
    EXPECT_EQ(viewport.bounds().topLeft(), QPointF(-450, -350));
    EXPECT_EQ(viewport.contentOffset(), QSizeF(1100, 800));
    EXPECT_EQ(viewport.canvasToGraph(QPointF(10, 10)), before);
    // Growth to the right moves nothing.
    viewport.growBounds({QRectF(5000, 0, 10, 10)});
    EXPECT_EQ(viewport.contentOffset(), QSizeF(1100, 800));
}

TEST(GraphCanvasViewportTest, CentreOnAndResetForANewMacro)
{
    GraphCanvasViewport viewport = makeViewport();
    viewport.centreOn(QPointF(500, 400));
    EXPECT_EQ(viewport.visibleCentre(), QPointF(500, 400));
    viewport.resetBounds();
    EXPECT_EQ(viewport.bounds(), QRectF(0, 0, 100, 100));
    EXPECT_EQ(viewport.contentOffset(), QSizeF(0, 0));
}

} // namespace
