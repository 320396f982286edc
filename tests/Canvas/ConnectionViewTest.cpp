// Connection views: their ends and state from the port frames, the orange box of a missing frame,
// route drags on each leg, what the pointer hits, and the menu (splitter, delete, highlight).

#include "TKCanvasTestSupport.h"

#include "Canvas/ConnectionLineView.h"

#include "TKCompositionConstants.h"
#include "TKPatch.h"
#include "TKPortProxy.h"
#include "Patches/Routing/TKPatchSplitter.h"

#include <QAction>

#include <gtest/gtest.h>

#include <limits>

namespace {

using tkcanvastest::CanvasFixture;
using Style = TKPreferences::LineStyle;

// Drives the view of one connection between two processors and checks both the drawn legs and the
// changes made to the graph. SetUp connects the first output of a to the first input of b and
// builds the view; a test then writes the frames of the two ports, from which the line takes its
// ends. After a change, redraw() or settle() has to run before the legs, the menu or the states
// are read. Menus are tested in two ways: menuAt() goes through the pointer position and hit
// testing, while trigger() runs an action straight from the connection's view.
class ConnectionViewTest : public CanvasFixture {
protected:
    void SetUp() override
    {
        CanvasFixture::SetUp();
        a = addProcessor(QPointF(150, 520));
        b = addProcessor(QPointF(400, 520));
        aOut = a->outputPorts().front();
        bIn = b->inputPorts().front();
        connection = root()->connect(aOut, bIn);
        makeView();
    }

    // Reports the ports' dots centred on the points and redraws.
    void placeEnds(const QPointF& start, const QPointF& end)
    {
        // The frame is 10 by 10 around the point, so a start of (100, 50) becomes a frame at (95,
        // 45) whose centre is (100, 50) again.
        controller->portFrames().set(aOut, QRectF(start - QPointF(5, 5), QSizeF(10, 10)));
        controller->portFrames().set(bIn, QRectF(end - QPointF(5, 5), QSizeF(10, 10)));
        redraw();
    }

    // Looks the view up on every call, so a test that replaces the connection member gets the new
    // view. The result is dereferenced unchecked: after a deletion use itemForConnection()
    // directly, as the delete test does.
    ConnectionView& connectionView() { return *view->itemForConnection(connection.get()); }

    // Returns the titles of the connection menu at a graph point, or an empty list when no
    // connection menu is shown there. The record of shown menus is cleared first, so entry 0
    // belongs to this call.
    QStringList menuAt(const QPointF& graphPoint)
    {
        shownMenus.clear();
        const QPoint point = toViewport(graphPoint).toPoint();
        if (!interaction->showConnectionMenu(point, view->viewport()->mapToGlobal(point)))
            return {};
        return shownMenus.value(0);
    }

    // Runs the action with the given title without any pointer event. A title that is not in the
    // menu triggers nothing, so the checks after the call have to show that something happened.
    void trigger(const QString& title)
    {
        // The actions are made without a parent, so the loop owns them and deletes each one,
        // triggered or not. The list is held by the loop and outlasts a triggered action that
        // removes the connection.
        for (QAction* action : connectionView().contextMenuActions(nullptr)) {
            if (action->text() == title)
                action->trigger();
            delete action;
        }
        settle();
    }

    std::shared_ptr<TKPatch> a, b;
    TKPortPtr aOut, bIn;
    std::shared_ptr<TKConnection> connection;
};

TEST_F(ConnectionViewTest, LineRunsBetweenTheDotCentresInTheLineStyle)
{
    placeEnds({100, 50}, {300, 150});
    // Rectangular has to stay the last row: the checks after the loop read legs 0 and 2, and only
    // this style has three legs.
    const std::pair<Style, size_t> cases[] = {{Style::lines, 1}, {Style::curves, 1}, {Style::rectangular, 3}};
    for (const auto& [style, legCount] : cases) {
        preferences->setLineStyle(style);
        settle();
        ASSERT_EQ(connectionView().legs().size(), legCount);
        for (const ConnectionLineView* leg : connectionView().legs()) {
            EXPECT_EQ(leg->line().style, style);
            EXPECT_EQ(leg->line().startPoint, QPointF(100, 50));
            EXPECT_EQ(leg->line().endPoint, QPointF(300, 150));
            EXPECT_EQ(leg->line().state, ConnectionLineState::passedThrough);
            EXPECT_EQ(leg->line().circleWidth, 5);
        }
    }
    // The first leg keeps the fixed -30 for the last leg's distance; the others take the connection's.
    connection->xDistance2 = -50;
    redraw();
    EXPECT_EQ(connectionView().legs()[0]->line().route.xDistance2, -30);
    EXPECT_EQ(connectionView().legs()[2]->line().route.xDistance2, -50);
}

TEST_F(ConnectionViewTest, MissingOrBadFrameShowsTheOrangeBoxWithoutMenu)
{
    struct Case {
        const char* name;
        std::optional<QRectF> destinationFrame;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Case cases[] = {{"missing", std::nullopt}, {"not finite", QRectF(nan, 0, 10, 10)}};
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // The source frame is valid in both rows, so one bad end is enough to replace the line
        // with the box.
        controller->portFrames().set(aOut, QRectF(95, 45, 10, 10));
        if (testCase.destinationFrame)
            controller->portFrames().set(bIn, *testCase.destinationFrame);
        else
            controller->portFrames().remove(bIn);
        redraw();
        ConnectionView& view = connectionView();
        EXPECT_TRUE(view.showsMissingFrame());
        EXPECT_TRUE(view.legs().empty());
        ASSERT_NE(view.missingFrameBox(), nullptr);
        EXPECT_EQ(view.missingFrameBox()->sceneBoundingRect().size(), QSizeF(50, 50));
        EXPECT_TRUE(view.contextMenuActions(nullptr).isEmpty());
        EXPECT_TRUE(menuAt(QPointF(100, 50)).isEmpty());
    }
    // Valid frames bring the line back, so the box is not a lasting state of the view.
    placeEnds({100, 50}, {300, 150});
    EXPECT_FALSE(connectionView().showsMissingFrame());
}

TEST_F(ConnectionViewTest, PointerHitsTheStrokeNotTheAreaUnderTheCurve)
{
    // A curve straight down bends 21 points right of its chord a quarter of the way.
    placeEnds({100, 50}, {100, 450});
    // The stroke passes near x = 121 at this height and the chord runs at x = 100. The point at
    // 110 lies between them, about 11 points from the stroke, where a filled curve shape would
    // still be hit.
    EXPECT_TRUE(menuAt(QPointF(110, 112.5)).isEmpty());
    EXPECT_EQ(menuAt(QPointF(121, 112.5)), (QStringList{QStringLiteral("Insert Splitter"), QStringLiteral("Delete")}));
    // A real right click on the stroke opens that menu, not the canvas's.
    shownMenus.clear();
    rightClick(QPointF(121, 112.5));
    ASSERT_EQ(shownMenus.size(), 1);
    EXPECT_EQ(shownMenus[0].value(0), QStringLiteral("Insert Splitter"));
}

TEST_F(ConnectionViewTest, RouteDragsOnEachLeg)
{
    struct Case {
        const char* name;
        Style style;
        QPointF start;
        QPointF end;
        // The grab points follow from the start values. In the first leg row the leg runs at 300 +
        // 30 = 330, in the last leg row at 100 - 30 = 70, and the middle leg lies half way between
        // the ends, at y = 150.
        QPointF grab;    // a point on the leg
        QPointF pull;    // the drag after its first change
        double xDistance;
        double xDistance2;
        double xRatio;
        double yRatio;
    };
    // Distances follow the pointer one to one: 30 + 35 = 65 for the first leg and -30 + 35 = 5 for
    // the last. The middle leg leaves them alone and changes only the y ratio, which grows when
    // the end is below the start and shrinks when it is above.
    const Case cases[] = {
        {"curve", Style::curves, {100, 50}, {300, 150}, {200, 100}, {35, 0}, 65, -30, 0.3, 0.5},
        {"straight", Style::lines, {100, 50}, {300, 150}, {200, 100}, {35, 0}, 65, -30, 0.3, 0.5},
        {"first leg", Style::rectangular, {300, 50}, {100, 250}, {330, 100}, {35, 0}, 65, -30, 0.3, 0.5},
        {"middle leg, end below", Style::rectangular, {300, 50}, {100, 250}, {200, 150}, {0, 45}, 30, -30, 0.5, 0.7},
        {"middle leg, end above", Style::rectangular, {300, 250}, {100, 50}, {200, 150}, {0, 45}, 30, -30, 0.5, 0.3},
        {"last leg", Style::rectangular, {300, 50}, {100, 250}, {70, 200}, {35, 0}, 30, 5, 0.3, 0.5},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // The same connection serves all rows, so its route is set back to known values before
        // each drag.
        connection->xDistance = 30;
        connection->xDistance2 = -30;
        connection->setXRatio(0.5);
        connection->setYRatio(0.5);
        preferences->setLineStyle(testCase.style);
        placeEnds(testCase.start, testCase.end);
        settle();
        // Marked as saved only after the route and style are set, so that unsaved changes found at
        // the end of the row come from the drag.
        undoManager->markSaved();
        const size_t steps = undoManager->undoStepCount();
        // The first change only records where the pointer is.
        const QPointF first = testCase.grab + QPointF(testCase.pull.x() != 0 ? 12 : 0, testCase.pull.y() != 0 ? 12 : 0);
        mouse(QEvent::MouseButtonPress, toViewport(testCase.grab));
        // This move goes 12 points along the axis of the pull. It starts the adjusting state but
        // must leave the route as it was.
        mouse(QEvent::MouseMove, toViewport(first));
        EXPECT_EQ(controller->uiState(), TKUIState::adjustingConnection);
        EXPECT_EQ(connection->xDistance, 30);
        EXPECT_EQ(connection->xRatio(), 0.5);
        // The change is measured from the first move, not from the press. In the curve row the
        // pointer goes from 200 over 212 to 247, and the distance grows by 35 to 65, not by 47.
        mouse(QEvent::MouseMove, toViewport(first + testCase.pull));
        mouse(QEvent::MouseButtonRelease, toViewport(first + testCase.pull));
        settle();
        EXPECT_DOUBLE_EQ(connection->xDistance, testCase.xDistance);
        EXPECT_DOUBLE_EQ(connection->xDistance2, testCase.xDistance2);
        EXPECT_DOUBLE_EQ(connection->xRatio(), testCase.xRatio);
        EXPECT_DOUBLE_EQ(connection->yRatio(), testCase.yRatio);
        EXPECT_EQ(controller->uiState(), TKUIState::idle);
        // The stored location has to be cleared on release, or the next drag would measure its
        // first move from the end of this one.
        EXPECT_FALSE(connectionView().lastDragLocation().has_value());
        // No undo step, but the document has changed.
        EXPECT_EQ(undoManager->undoStepCount(), steps);
        EXPECT_TRUE(undoManager->hasUnsavedChanges());
    }
}

TEST_F(ConnectionViewTest, NoRouteDragWhileAPatchIsDragged)
{
    placeEnds({100, 50}, {300, 150});
    // The interface is put into the patch dragging state before the mouse moves. The drag then
    // takes the same path as the curve row of the previous test, which would change the route if
    // the state were idle.
    controller->uiStateMachine(TKUIEvent::patchDragStarted);
    dragThrough({QPointF(200, 100), QPointF(212, 100), QPointF(247, 100)});
    EXPECT_EQ(connection->xDistance, 30);
    EXPECT_EQ(connection->xRatio(), 0.5);
    EXPECT_EQ(controller->uiState(), TKUIState::draggingPatch);
    // Ends the patch drag that was started by hand above, since no mouse event of this test does
    // it.
    controller->uiStateMachine(TKUIEvent::dragEnded);
}

TEST_F(ConnectionViewTest, InsertSplitterRewiresThroughASplitterHalfWay)
{
    placeEnds({100, 50}, {300, 150});
    const size_t steps = undoManager->undoStepCount();
    undoManager->markSaved();
    trigger(QStringLiteral("Insert Splitter"));
    std::shared_ptr<TKPatchSplitter> splitter;
    for (const auto& patch : root()->subnodes()) {
        if (auto found = std::dynamic_pointer_cast<TKPatchSplitter>(patch))
            splitter = found;
    }
    ASSERT_NE(splitter, nullptr);
    // Half way between the ends: (100 + 300) / 2 = 200 and (50 + 150) / 2 = 100.
    EXPECT_EQ(splitter->position(), QPointF(200, 100));
    EXPECT_EQ(splitter->splitterType(), TKCompositionConstants::TKPortTypeNumber);
    ASSERT_EQ(root()->connections().size(), 2u);
    // The test still holds the removed connection, so its two ports can be used to ask whether a
    // direct line between them is left.
    EXPECT_EQ(root()->connection(connection->sourcePort(), connection->destinationPort()), nullptr);
    EXPECT_NE(root()->connection(aOut, splitter->inputPorts().front()), nullptr);
    EXPECT_NE(root()->connection(splitter->outputPorts().front(), bIn), nullptr);
    EXPECT_EQ(undoManager->undoStepCount(), steps);
    EXPECT_TRUE(undoManager->hasUnsavedChanges());
}

TEST_F(ConnectionViewTest, SplitterFromAProxyTakesTheProxysType)
{
    // A published output of a macro feeding an input beside it.
    const auto macro = tkeditortest::addPatch<tkeditortest::TKPatchEditorTestMacro>(root());
    auto proxy = std::make_shared<TKPortProxy>(macro, QStringLiteral("Published"), std::nullopt, TKPortDirection::output);
    macro->addOutputPort(proxy);
    // The input's old line goes first, and the member is then set to the new connection because
    // connectionView() and trigger() work on that member.
    root()->deleteConnection(connection);
    connection = root()->connect(proxy, bIn);
    controller->portFrames().set(proxy, QRectF(95, 45, 10, 10));
    controller->portFrames().set(bIn, QRectF(295, 145, 10, 10));
    redraw();
    trigger(QStringLiteral("Insert Splitter"));
    // The expected type is read back from a splitter that was given the proxy type, so the
    // comparison holds whatever value the setter stores for it.
    const auto expected = std::make_shared<TKPatchSplitter>();
    expected->setSplitterType(TKCompositionConstants::TKPortTypeProxy);
    std::shared_ptr<TKPatchSplitter> splitter;
    for (const auto& patch : root()->subnodes()) {
        if (auto found = std::dynamic_pointer_cast<TKPatchSplitter>(patch))
            splitter = found;
    }
    ASSERT_NE(splitter, nullptr);
    EXPECT_EQ(splitter->splitterType(), expected->splitterType());
    EXPECT_NE(root()->connection(proxy, splitter->inputPorts().front()), nullptr);
}

TEST_F(ConnectionViewTest, DeleteRemovesTheConnectionWithoutUndo)
{
    placeEnds({100, 50}, {300, 150});
    const size_t steps = undoManager->undoStepCount();
    undoManager->markSaved();
    trigger(QStringLiteral("Delete"));
    EXPECT_TRUE(root()->connections().empty());
    EXPECT_EQ(bIn->upstreamConnection(), nullptr);
    // Asked through the view directly, because connectionView() would dereference the null pointer
    // expected here.
    EXPECT_EQ(view->itemForConnection(connection.get()), nullptr);
    EXPECT_EQ(undoManager->undoStepCount(), steps);
    EXPECT_TRUE(undoManager->hasUnsavedChanges());
}

TEST_F(ConnectionViewTest, HighlightDimsTheOtherLines)
{
    const auto c = addProcessor(QPointF(650, 520));
    // The second line shares the output aOut with the first, so the dimming is checked on a line
    // that starts at the same dot.
    const auto other = root()->connect(aOut, c->inputPorts().front());
    // c's node is placed (its dots report) before the frame written here.
    settle();
    // No redraw is needed after this line, because placeEnds() redraws once all three frames are
    // set.
    controller->portFrames().set(c->inputPorts().front(), QRectF(295, 245, 10, 10));
    placeEnds({100, 50}, {300, 150});
    ConnectionView* otherView = view->itemForConnection(other.get());
    ASSERT_NE(otherView, nullptr);

    // Without debug mode the menu has only its two basic entries. Highlighting is added as the
    // third, which is why the checks below read index 2.
    EXPECT_EQ(menuAt(QPointF(200, 100)).size(), 2);
    controller->setDebugMode(true);
    settle();
    EXPECT_EQ(menuAt(QPointF(200, 100)).value(2), QStringLiteral("Highlight"));
    trigger(QStringLiteral("Highlight"));
    EXPECT_EQ(connectionView().legs()[0]->opacity(), 1.0);
    EXPECT_EQ(otherView->legs()[0]->opacity(), 0.2);
    EXPECT_EQ(menuAt(QPointF(200, 100)).value(2), QStringLiteral("Unhighlight"));
    trigger(QStringLiteral("Unhighlight"));
    EXPECT_EQ(connectionView().legs()[0]->opacity(), 1.0);
    EXPECT_EQ(otherView->legs()[0]->opacity(), 1.0);
}

} // namespace
