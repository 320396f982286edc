// Pointer gestures on the canvas through its viewport: one distance test tells clicks from
// drags, a click on the empty canvas clears the selection (a selection rectangle is one undo
// step), drags follow the pointer through scrolls and zooms, presses on a node's name are the
// node's, and a node deleted while it is held ends its drag.

#include "TKCanvasTestSupport.h"

#include "Canvas/EditableLabel.h"
#include "Canvas/GraphNodeItem.h"
#include "Canvas/PatchNodeGeometry.h"
#include "Canvas/PortCircleView.h"
#include "Canvas/PortView.h"
#include "Editor/Views/PortValuePopover.h"

#include "TKPatch.h"

#include <QScrollBar>

#include <gtest/gtest.h>

namespace {

using tkcanvastest::CanvasFixture;

class CanvasPointerGesturesTest : public CanvasFixture {
protected:
    void SetUp() override
    {
        CanvasFixture::SetUp();
        a = addProcessor(QPointF(150, 200));
        b = addProcessor(QPointF(450, 200));
        // Far off, so that the canvas scrolls both ways.
        far = addProcessor(QPointF(2400, 1800));
        makeView();
        aOut = a->outputPorts().front();
        bIn = b->inputPorts().front();
    }

    GraphNodeItem* node(const std::shared_ptr<TKPatch>& patch) const
    {
        return dynamic_cast<GraphNodeItem*>(view->itemForPatch(patch.get()));
    }

    // The middle of the node's bottom padding, in graph coordinates.
    QPointF paddingPoint(const std::shared_ptr<TKPatch>& patch) const
    {
        const GraphNodeItem* item = node(patch);
        EXPECT_NE(item, nullptr);
        if (!item)
            return {};
        const QRectF bounds = item->boundingRect();
        return item->mapToScene(QPointF(bounds.center().x(), bounds.bottom() - PatchNodeGeometry::padding / 2));
    }

    QPointF namePoint(const std::shared_ptr<TKPatch>& patch) const
    {
        const GraphNodeItem* item = node(patch);
        EXPECT_TRUE(item && item->nameLabel());
        if (!item || !item->nameLabel())
            return {};
        return item->nameLabel()->sceneBoundingRect().center();
    }

    void doubleClickAt(const QPointF& graphPoint)
    {
        const QPointF at = toViewport(graphPoint);
        mouse(QEvent::MouseButtonPress, at);
        mouse(QEvent::MouseButtonRelease, at);
        mouse(QEvent::MouseButtonDblClick, at);
        mouse(QEvent::MouseButtonRelease, at);
        settle();
    }

    void scrollBy(const QPoint& delta)
    {
        QScrollBar* h = view->horizontalScrollBar();
        QScrollBar* v = view->verticalScrollBar();
        const QPoint before(h->value(), v->value());
        h->setValue(h->value() + delta.x());
        v->setValue(v->value() + delta.y());
        ASSERT_EQ(QPoint(h->value(), v->value()) - before, delta) << "the canvas cannot scroll that far";
    }

    std::shared_ptr<TKPatch> a, b, far;
    TKPortPtr aOut, bIn;
};

TEST_F(CanvasPointerGesturesTest, PortDotTellsClicksFromDragsByDistance)
{
    struct Case {
        QPointF moved; // viewport pixels
        bool opensInspector;
    };
    // Each axis under ten, but (8, 8) is more than ten away.
    const Case cases[] = {{{0, 0}, true}, {{5, 5}, true}, {{7, 7}, true}, {{8, 8}, false}, {{0, 10}, false}};
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testing::Message() << testCase.moved.x() << "," << testCase.moved.y());
        PortCircleView* dot = nullptr;
        for (PortView* row : PortView::rowsOf(*node(a))) {
            if (row->port() == aOut)
                dot = row->circle();
        }
        ASSERT_NE(dot, nullptr);
        const QPointF start = toViewport(portDotCentre(aOut));
        mouse(QEvent::MouseButtonPress, start);
        mouse(QEvent::MouseMove, start + testCase.moved);
        mouse(QEvent::MouseButtonRelease, start + testCase.moved);
        settle();
        EXPECT_EQ(dot->inspectorPopover() != nullptr, testCase.opensInspector);
        EXPECT_EQ(controller->uiState(), TKUIState::idle);
        if (PortValuePopover* popover = dot->inspectorPopover())
            popover->close();
        settle();
    }
}

TEST_F(CanvasPointerGesturesTest, EmptyCanvasClearsTheSelectionOnAClickOnly)
{
    const QPointF empty(600, 450);
    struct Case {
        const char* name;
        std::vector<QPointF> moves; // graph points after the press at `empty`
        bool selectsByRectangle;
    };
    const Case cases[] = {
        {"a click", {}, false},
        {"a click that moved a little", {empty + QPointF(4, 3)}, false},
        // Up and left over a and b: one undo step selecting both.
        {"a selection rectangle", {empty + QPointF(20, 0), empty + QPointF(40, -10), QPointF(100, 150)}, true},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        controller->undoable_selectPatchExclusively(a);
        settle();
        undoManager->removeAllActions();
        mouse(QEvent::MouseButtonPress, toViewport(empty));
        settle();
        // The press alone changes nothing.
        EXPECT_TRUE(controller->isSelected(a));
        for (const QPointF& point : testCase.moves)
            mouse(QEvent::MouseMove, toViewport(point));
        mouse(QEvent::MouseButtonRelease, toViewport(testCase.moves.empty() ? empty : testCase.moves.back()));
        settle();
        EXPECT_EQ(controller->isSelected(a), testCase.selectsByRectangle);
        EXPECT_EQ(controller->isSelected(b), testCase.selectsByRectangle);
        EXPECT_EQ(undoManager->undoStepCount(), 1u);
        // One undo brings the selection from before back.
        ASSERT_TRUE(undoManager->undo());
        EXPECT_TRUE(controller->isSelected(a));
        EXPECT_FALSE(controller->isSelected(b));
    }
}

TEST_F(CanvasPointerGesturesTest, DragsFollowThePointerThroughScrollsAndZooms)
{
    struct Case {
        double zoom;
        QPoint scroll; // viewport pixels, while the button is held
    };
    const Case cases[] = {{1, {0, 0}}, {1, {60, 40}}, {0.5, {30, 20}}, {1.5, {-40, 70}}};
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testing::Message() << "zoom " << testCase.zoom << " scroll " << testCase.scroll.x() << ","
                                        << testCase.scroll.y());
        controller->setZoomFactor(testCase.zoom);
        settle();
        view->horizontalScrollBar()->setValue(view->horizontalScrollBar()->minimum() + 100);
        view->verticalScrollBar()->setValue(view->verticalScrollBar()->minimum() + 100);
        settle();
        const QPointF pointer = toViewport(portDotCentre(aOut)) + QPointF(30, 25);
        mouse(QEvent::MouseButtonPress, toViewport(portDotCentre(aOut)));
        mouse(QEvent::MouseMove, pointer - QPointF(10, 10));
        mouse(QEvent::MouseMove, pointer);
        ASSERT_EQ(controller->uiState(), TKUIState::draggingConnection);
        scrollBy(testCase.scroll);
        // The loose end is the graph point under the pointer, which did not move.
        const QPointF looseEnd = interaction->connectionDrag().looseEnd();
        const QPointF underPointer = view->convertScreenToGraph(pointer);
        EXPECT_NEAR(looseEnd.x(), underPointer.x(), 1e-6);
        EXPECT_NEAR(looseEnd.y(), underPointer.y(), 1e-6);
        // A release on the target dot where it is shown now connects it.
        mouse(QEvent::MouseMove, toViewport(portDotCentre(bIn)));
        mouse(QEvent::MouseButtonRelease, toViewport(portDotCentre(bIn)));
        settle();
        ASSERT_NE(bIn->upstreamConnection(), nullptr);
        EXPECT_EQ(bIn->upstreamConnection()->sourcePort(), aOut);
        EXPECT_EQ(controller->uiState(), TKUIState::idle);
        root()->deleteConnection(bIn->upstreamConnection());
        settle();
    }
}

TEST_F(CanvasPointerGesturesTest, NoteResizeFollowsThePointerThroughAScroll)
{
    auto note = std::make_shared<TKPatchNote>();
    root()->addSubnode(note);
    note->setWidth(200);
    note->setHeight(100);
    note->setPosition(QPointF(300, 500));
    settle();
    auto* grip = new tkcanvastest::StandInNoteGrip(note, *controller, QRectF(390, 540, 10, 10));
    view->scene()->addItem(grip);
    for (const double zoom : {1.0, 0.5}) {
        SCOPED_TRACE(zoom);
        note->setWidth(200);
        note->setHeight(100);
        controller->setZoomFactor(zoom);
        settle();
        const QPointF press = toViewport(QPointF(395, 545));
        mouse(QEvent::MouseButtonPress, press);
        mouse(QEvent::MouseMove, press + QPointF(20, 10));
        scrollBy(QPoint(30, 20));
        // The pointer stayed: the note grows by the graph distance to the point now under it.
        const QPointF grown = view->convertScreenToGraph(press + QPointF(20, 10)) - QPointF(395, 545);
        EXPECT_NEAR(controller->notePatchResizingOffset().width(), grown.x(), 1e-6);
        EXPECT_NEAR(controller->notePatchResizingOffset().height(), grown.y(), 1e-6);
        mouse(QEvent::MouseButtonRelease, press + QPointF(20, 10));
        settle();
        EXPECT_NEAR(note->width(), 200 + grown.x(), 1e-6);
        EXPECT_NEAR(note->height(), 100 + grown.y(), 1e-6);
        EXPECT_EQ(controller->uiState(), TKUIState::idle);
        view->horizontalScrollBar()->setValue(view->horizontalScrollBar()->minimum());
        view->verticalScrollBar()->setValue(view->verticalScrollBar()->minimum());
    }
}

TEST_F(CanvasPointerGesturesTest, NameLabelClicksAreTheNodes)
{
    const auto macro = tkeditortest::addPatch<tkeditortest::TKPatchEditorTestMacro>(root());
    macro->setPosition(QPointF(150, 400));
    settle();
    redraw();

    // A click on the name selects the node as a click on its padding does.
    controller->undoable_clearSelection();
    for (const std::shared_ptr<TKPatch>& patch : {a, std::shared_ptr<TKPatch>(macro)}) {
        const QPointF name = toViewport(namePoint(patch));
        mouse(QEvent::MouseButtonPress, name);
        mouse(QEvent::MouseButtonRelease, name);
        settle();
        EXPECT_TRUE(controller->isSelected(patch));
        EXPECT_EQ(controller->selectedPatches().size(), 1u);
    }

    // A double click on a processor's name renames it; on its padding it does nothing.
    doubleClickAt(paddingPoint(a));
    EXPECT_FALSE(node(a)->nameLabel()->isEditing());
    doubleClickAt(namePoint(a));
    EXPECT_TRUE(node(a)->nameLabel()->isEditing());
    node(a)->nameLabel()->cancel();
    settle();

    // On a container's name it enters the container, as on its body.
    doubleClickAt(namePoint(macro));
    EXPECT_EQ(controller->currentPatch(), macro);
}

TEST_F(CanvasPointerGesturesTest, NodeDeletedWhileHeldEndsItsDrag)
{
    // Delete (or Cut) comes from the window's shortcuts while the button is still down.
    for (const bool pastThreshold : {false, true}) {
        SCOPED_TRACE(pastThreshold ? "during the drag" : "before the drag");
        const auto held = addProcessor(QPointF(700, 300));
        redraw();
        controller->undoable_selectPatchExclusively(held);
        settle();
        const QPointF press = toViewport(paddingPoint(held));
        const QSizeF offsetBefore = controller->draggingSelectionOffset();
        mouse(QEvent::MouseButtonPress, press);
        if (pastThreshold) {
            mouse(QEvent::MouseMove, press + QPointF(20, 0));
            ASSERT_EQ(controller->uiState(), TKUIState::draggingPatch);
        }
        controller->deleteSelection();
        settle();
        mouse(QEvent::MouseMove, press + QPointF(40, 10));
        mouse(QEvent::MouseMove, press + QPointF(60, 30));
        mouse(QEvent::MouseButtonRelease, press + QPointF(60, 30));
        settle();
        EXPECT_EQ(root()->subnodeForId(held->id()), nullptr);
        EXPECT_EQ(view->itemForPatch(held.get()), nullptr);
        EXPECT_EQ(controller->uiState(), TKUIState::idle);
        EXPECT_FALSE(interaction->selectionRectVisible());
        // Nothing is left drawn shifted.
        const QSizeF offset = controller->draggingSelectionOffset();
        EXPECT_TRUE(offset == offsetBefore || offset == QSizeF(0, 0)) << offset.width() << "," << offset.height();
        // The other nodes stayed where they were.
        EXPECT_EQ(a->position(), QPointF(150, 200));
    }
}

} // namespace
