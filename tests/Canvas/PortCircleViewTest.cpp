// Drags on the real port dots of patch nodes: connections drawn from an output, picked up at an
// input and dropped on the canvas, rejected at an unconnected input, and no claim while a patch
// is being dragged.

#include "TKCanvasTestSupport.h"

#include "Canvas/PortCircleView.h"
#include "Canvas/PortView.h"

#include "Canvas/ConnectionLineState.h"

#include "TKPatch.h"

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

namespace {

using tkcanvastest::CanvasFixture;

// Sends mouse events to a canvas view holding three processor patches and checks the UI state, the
// recorded connection drag and the resulting graph while a drag runs and after it ends. SetUp
// places one patch on the left and two on the right, makes the view and keeps the ports the drags
// run between. dotCentre supplies the canvas points from controller->portFrames(), which
// toViewport converts for mouse. After a release or a direct change to the graph, tests call
// settle() before reading results or dot positions.
class PortCircleViewTest : public CanvasFixture {
protected:
    void SetUp() override
    {
        CanvasFixture::SetUp();
        a = addProcessor(QPointF(150, 150));
        b = addProcessor(QPointF(500, 150));
        c = addProcessor(QPointF(500, 350));
        makeView();
        aOut = a->outputPorts().front();
        bIn = b->inputPorts().front();
        cIn = c->inputPorts().front();
    }

    // The centre of a port's real dot.
    QPointF dotCentre(const TKPortPtr& port) const
    {
        // A missing frame records a failure but doesn't stop the test; the fallback is the centre
        // of an empty rectangle, the point (0, 0).
        const std::optional<QRectF> frame = controller->portFrames().value(port);
        EXPECT_TRUE(frame.has_value());
        return frame.value_or(QRectF()).center();
    }

    // Gives null for an unfed input, so callers can compare the result with a port or with nullptr
    // without checking the connection first.
    TKPortPtr sourceOf(const TKPortPtr& input) const
    {
        const auto connection = input->upstreamConnection();
        return connection ? connection->sourcePort() : nullptr;
    }

    std::shared_ptr<TKPatch> a, b, c;
    TKPortPtr aOut, bIn, cIn;
};

TEST_F(PortCircleViewTest, DragFromAnOutputDotConnectsTheInputUnderTheRelease)
{
    const QPointF start = dotCentre(aOut);
    const QPointF end = dotCentre(bIn);
    mouse(QEvent::MouseButtonPress, toViewport(start));
    mouse(QEvent::MouseMove, toViewport(start + QPointF(20, 0)));
    mouse(QEvent::MouseMove, toViewport(start + QPointF(40, 10)));
    EXPECT_EQ(controller->uiState(), TKUIState::draggingConnection);
    EXPECT_EQ(interaction->connectionDrag().startPort, aOut);
    // The end point is still the dot where the drag began, although the mouse has already moved on
    // by (40, 10).
    EXPECT_EQ(interaction->connectionDrag().endPoint, start);
    mouse(QEvent::MouseMove, toViewport(end));
    mouse(QEvent::MouseButtonRelease, toViewport(end));
    settle();
    EXPECT_EQ(sourceOf(bIn), aOut);
    EXPECT_EQ(controller->uiState(), TKUIState::idle);
    // A connection drawn by hand is an undoable step with a name of its own, unlike the edits made
    // from the port menu.
    EXPECT_EQ(undoManager->undoActionName(), QStringLiteral("Add Connection"));
}

TEST_F(PortCircleViewTest, ConnectionPickedUpAtItsInputMovesOrGoes)
{
    struct Case {
        const char* name;
        bool toAnotherInput;
    };
    const Case cases[] = {{"to another input", true}, {"released on the empty canvas", false}};
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        const auto connection = root()->connect(aOut, bIn);
        settle();
        const QPointF start = dotCentre(bIn);
        // The point (320, 40) lies between the left and right patches and above them, so the
        // release meets no dot.
        const QPointF end = testCase.toAnotherInput ? dotCentre(cIn) : QPointF(320, 40);
        // The dot's claim: the line now starts at the connection's source and the connection is
        // picked up from the input.
        mouse(QEvent::MouseButtonPress, toViewport(start));
        mouse(QEvent::MouseMove, toViewport(start + QPointF(-20, 0)));
        // A single move is enough for the claim, and the state is still the starting one. In the
        // output test the state is read after two moves and is draggingConnection.
        EXPECT_EQ(controller->uiState(), TKUIState::startDraggingConnection);
        EXPECT_EQ(interaction->connectionDrag().startPort, aOut);
        EXPECT_EQ(interaction->connectionDrag().connectionToBeDeleted, connection);
        EXPECT_EQ(interaction->connectionDrag().endPoint, start);
        for (const QPointF& point : {start + QPointF(-30, 20), end})
            mouse(QEvent::MouseMove, toViewport(point));
        mouse(QEvent::MouseButtonRelease, toViewport(end));
        settle();
        // The picked up input loses its connection in both cases; only the other input's source
        // and the total of 1 or 0 tell them apart.
        EXPECT_EQ(bIn->upstreamConnection(), nullptr);
        EXPECT_EQ(sourceOf(cIn), testCase.toAnotherInput ? aOut : nullptr);
        EXPECT_EQ(root()->connections().size(), testCase.toAnotherInput ? 1u : 0u);
        EXPECT_EQ(controller->uiState(), TKUIState::idle);
        // Loops over a copy, because deleteConnection changes the container being walked. This
        // leaves the graph unconnected for the next case.
        for (const auto& connection : std::vector(root()->connections()))
            root()->deleteConnection(connection);
        settle();
    }
}

TEST_F(PortCircleViewTest, UnconnectedInputRejectsTheDragUntilRelease)
{
    const QPointF start = dotCentre(bIn);
    mouse(QEvent::MouseButtonPress, toViewport(start));
    mouse(QEvent::MouseMove, toViewport(start + QPointF(-20, 0)));
    // The first move already rejects the drag. The state then holds until the release, so passing
    // over another input can't revive it.
    EXPECT_EQ(controller->uiState(), TKUIState::awaitingDraggingStopped);
    mouse(QEvent::MouseMove, toViewport(dotCentre(cIn)));
    EXPECT_EQ(interaction->connectionDrag().startPort, nullptr);
    // The rejected drag must not turn into a rubber band selection either.
    EXPECT_TRUE(interaction->rubberBand().empty());
    mouse(QEvent::MouseButtonRelease, toViewport(dotCentre(cIn)));
    settle();
    EXPECT_EQ(controller->uiState(), TKUIState::idle);
    EXPECT_TRUE(root()->connections().empty());
}

TEST_F(PortCircleViewTest, DotDragDuringAPatchDragWritesNothing)
{
    // Puts the state machine into a patch drag by event alone, with no mouse involved, so the
    // mouse events below belong purely to the dot.
    controller->uiStateMachine(TKUIEvent::patchDragStarted);
    ASSERT_EQ(controller->uiState(), TKUIState::draggingPatch);
    const QPointF start = dotCentre(aOut);
    mouse(QEvent::MouseButtonPress, toViewport(start));
    mouse(QEvent::MouseMove, toViewport(start + QPointF(20, 0)));
    mouse(QEvent::MouseMove, toViewport(dotCentre(bIn)));
    EXPECT_EQ(interaction->connectionDrag().startPort, nullptr);
    EXPECT_EQ(interaction->connectionDrag().connectionToBeDeleted, nullptr);
    // The drag record stayed empty and the state unchanged even with the mouse over an input that
    // could have been connected.
    EXPECT_EQ(controller->uiState(), TKUIState::draggingPatch);
    mouse(QEvent::MouseButtonRelease, toViewport(dotCentre(bIn)));
    settle();
    EXPECT_TRUE(root()->connections().empty());
    // Closes the patch drag opened by hand at the top of the test.
    controller->uiStateMachine(TKUIEvent::dragEnded);
}

TEST_F(PortCircleViewTest, DotColourFollowsTheLineState)
{
    // An output without lines and a fed input are drawn in different states' colours.
    root()->connect(aOut, bIn);
    settle();
    // Covers an output with a line, a fed input and an unfed input.
    for (const TKPortPtr& port : {aOut, bIn, cIn}) {
        QGraphicsItem* node = view->itemForPatch(port->owner().get());
        ASSERT_NE(node, nullptr);
        for (PortView* row : PortView::rowsOf(*node)) {
            if (row->port() != port)
                continue;
            ASSERT_NE(row->circle(), nullptr);
            // A 10 by 10 image puts pixel (5, 5) in the middle of the dot, away from its edge.
            QImage image(10, 10, QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::transparent);
            QPainter painter(&image);
            row->circle()->paint(&painter, nullptr, nullptr);
            // Painting has to be finished before the image is read.
            painter.end();
            // The expected colour is computed from the port's current state, so the test ties
            // painting to that state and not to fixed colour values. rgb() leaves transparency out
            // of the comparison.
            EXPECT_EQ(image.pixelColor(5, 5).rgb(), connectionLineColor(portCircleState(port, *controller)).rgb());
        }
    }
}

} // namespace
