// The pointer on a patch node, through events sent to the canvas's viewport: dragging the
// selection (its preview, its one undo step, the threshold, any zoom), clicks with and without
// modifiers, the double click into containers, the node's menu and the execution-order menu.

#include "TKCanvasTestSupport.h"

#include "Canvas/GraphNodeItem.h"
#include "Canvas/PatchNodeGeometry.h"
#include "Canvas/PatchNodeInteraction.h"

#include "TKPatch.h"
#include "Patches/Render/TKPatchMacro.h"

#include <QAction>
#include <QTest>

#include <algorithm>
#include <set>

#include <gtest/gtest.h>

namespace {

using tkcanvastest::CanvasFixture;
using tkeditortest::TKPatchEditorTestConsumer;

// Sends mouse events to the viewport of a canvas with three patches and checks the graph, the
// selection and the undo stack afterwards. A test normally builds the view with makeView, selects
// with select, presses at a grabPoint and settles before reading what is drawn. Points are in
// graph coordinates and converted to the viewport as they are sent, so the same test can run at
// any zoom. Menus are not opened on screen: chooseInMenus installs a presenter that notes the
// entries and triggers one. The patches belong to the fixture, and tests that move or delete them
// have to restore them between cases.
class PatchNodeInteractionTest : public CanvasFixture {
protected:
    // The base class has to be set up first, since the patches are added to the graph it creates.
    // Positions are the centres of nodes that are drawn unshifted, and they are far enough apart
    // that a point on one node doesn't hit another.
    void SetUp() override
    {
        CanvasFixture::SetUp();
        a = addProcessor(QPointF(200, 100));
        b = addProcessor(QPointF(200, 300));
        c = addProcessor(QPointF(500, 300));
    }

    // Needs a view, so makeView must have run. Gives null when the patch has no item on the
    // canvas, or an item of another kind.
    GraphNodeItem* nodeItem(const std::shared_ptr<TKPatch>& patch) const
    {
        return dynamic_cast<GraphNodeItem*>(view->itemForPatch(patch.get()));
    }

    // A graph point on the node's padding, left of its content: the node's own, whatever it
    // draws inside.
    QPointF grabPoint(const std::shared_ptr<TKPatch>& patch) const
    {
        const GraphNodeItem* item = nodeItem(patch);
        // Half the padding from the left edge, at half the height. Mapping to the scene gives
        // graph coordinates, so the point stays right at other zooms.
        return item->mapToScene(QPointF(PatchNodeGeometry::padding / 2, item->boundingRect().height() / 2));
    }

    // QTest takes whole pixels, so the point is rounded; the events sent through mouse keep the
    // fraction.
    QPoint viewportPoint(const QPointF& graphPoint) const { return toViewport(graphPoint).toPoint(); }

    // What a window delivers for a double click: the second press comes as the double click.
    void doubleClick(const QPointF& graphPoint)
    {
        const QPointF point = toViewport(graphPoint);
        for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease, QEvent::MouseButtonDblClick,
                                  QEvent::MouseButtonRelease})
            mouse(type, point);
    }

    // Makes the patches the entire selection. The calls can be undone and so leave entries of
    // their own; tests that look at the undo stack clear it after this.
    void select(std::initializer_list<std::shared_ptr<TKPatch>> patches)
    {
        controller->undoable_clearSelection();
        for (const auto& patch : patches)
            controller->undoable_addPatchToSelectionByID(patch->id());
        settle();
    }

    // A set, so that comparisons don't depend on the order in which the patches were selected.
    std::set<TKPatch*> selection() const
    {
        std::set<TKPatch*> selected;
        for (const auto& patch : controller->selectedPatches())
            selected.insert(patch.get());
        return selected;
    }

    // Shows every menu by choosing the entry with the text (none: chooses nothing), and keeps
    // the texts of the menus shown.
    void chooseInMenus(const QString& choice)
    {
        // The choice is captured by value because the presenter is called later, after this method
        // has returned.
        interaction->setMenuPresenter([this, choice](QMenu& menu, const QPoint&) {
            // A new list per menu, so the number of lists is the number of menus shown.
            shownMenus.append(QStringList());
            QAction* chosen = nullptr;
            for (QAction* action : menu.actions()) {
                shownMenus.last() << action->text();
                if (action->text() == choice)
                    chosen = action;
            }
            // Triggered after the loop, so that what the action does cannot disturb the walk over
            // the menu's actions.
            if (chosen)
                chosen->trigger();
        });
    }

    std::shared_ptr<TKPatch> a, b, c;
};

// ---- Drags

TEST_F(PatchNodeInteractionTest, DragMovesTheSelectionByTheTranslationAtAnyZoom)
{
    // The translation is in graph units: 40, -30 is 20, -15 pixels at zoom 1/2 and 80, -60 pixels
    // at zoom 2, and must move the patch by the same amount in the graph.
    struct Case {
        const char* name;
        double zoom;
        bool draggedNodeSelected; // else the dragged node becomes the only selection
    };
    const Case cases[] = {
        {"selected node at zoom 1", 1.0, true},
        {"unselected node at zoom 1", 1.0, false},
        {"selected node at zoom 1/2", 0.5, true},
        {"unselected node at zoom 2", 2.0, false},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // The previous case has moved patches, so they are put back before the view is built.
        a->setPosition(QPointF(200, 100));
        b->setPosition(QPointF(200, 300));
        c->setPosition(QPointF(500, 300));
        controller->setZoomFactor(test.zoom);
        makeView();
        if (test.draggedNodeSelected)
            select({a, b});
        else
            select({b, c});
        const QPointF start = grabPoint(a);
        const QPointF moved(40, -30);
        // The point halfway makes the drag arrive in two moves. The result must be the offset of
        // the last one, not the sum of both.
        dragThrough({start, start + moved * 0.5, start + moved});

        const std::set<TKPatch*> expectedSelection =
            test.draggedNodeSelected ? std::set<TKPatch*>{a.get(), b.get()} : std::set<TKPatch*>{a.get()};
        EXPECT_EQ(selection(), expectedSelection);
        EXPECT_EQ(a->position(), QPointF(240, 70));
        // b moves along when it is selected together with a. In the other cases it was selected
        // before the drag, loses that to a, and has to stay where it is.
        EXPECT_EQ(b->position(), test.draggedNodeSelected ? QPointF(240, 270) : QPointF(200, 300));
        EXPECT_EQ(c->position(), QPointF(500, 300));
        // The offset must be back at zero after the release; left over, it would be added to the
        // drawn position on top of the move.
        EXPECT_EQ(controller->draggingSelectionOffset(), QSizeF(0, 0));
        EXPECT_EQ(controller->uiState(), TKUIState::idle);
        // The node is drawn at its new place.
        EXPECT_EQ(nodeItem(a)->sceneBoundingRect().center(), QPointF(240, 70));
    }
}

TEST_F(PatchNodeInteractionTest, SelectedNodesAreDrawnShiftedUntilTheRelease)
{
    makeView();
    select({a, b});
    // Taken before the press, as a base for how far the nodes are drawn away during the drag.
    const QPointF bCentre = nodeItem(b)->sceneBoundingRect().center();
    const QPointF cCentre = nodeItem(c)->sceneBoundingRect().center();
    const QPointF start = grabPoint(a);
    mouse(QEvent::MouseButtonPress, toViewport(start));
    mouse(QEvent::MouseMove, toViewport(start + QPointF(30, 0)));
    mouse(QEvent::MouseMove, toViewport(start + QPointF(60, 20)));

    EXPECT_EQ(controller->uiState(), TKUIState::draggingPatch);
    // Measured from the press, so it equals the last move and not 30 + 60.
    EXPECT_EQ(controller->draggingSelectionOffset(), QSizeF(60, 20));
    EXPECT_EQ(nodeItem(b)->sceneBoundingRect().center(), bCentre + QPointF(60, 20));
    // c is not selected and serves as the check that the preview shifts the selection alone.
    EXPECT_EQ(nodeItem(c)->sceneBoundingRect().center(), cCentre);
    // Nothing is moved in the graph before the release, also after the canvas's next sync.
    settle();
    EXPECT_EQ(b->position(), QPointF(200, 300));
    EXPECT_EQ(nodeItem(b)->sceneBoundingRect().center(), bCentre + QPointF(60, 20));

    mouse(QEvent::MouseButtonRelease, toViewport(start + QPointF(60, 20)));
    settle();
    // The release writes the offset into the graph: 200 + 60 and 300 + 20.
    EXPECT_EQ(b->position(), QPointF(260, 320));
    EXPECT_EQ(nodeItem(b)->sceneBoundingRect().center(), QPointF(260, 320));
}

TEST_F(PatchNodeInteractionTest, DraggingAnUnselectedNodeTakesTheBorderFromTheOthersAtOnce)
{
    makeView();
    select({b, c});
    // Confirms that there is a border to lose, or the checks below would pass without a change.
    ASSERT_TRUE(nodeItem(b)->showsSelection());
    const QPointF start = grabPoint(a);
    mouse(QEvent::MouseButtonPress, toViewport(start));
    mouse(QEvent::MouseMove, toViewport(start + QPointF(40, 0)));
    // The button is still down here, so the borders must already follow the new selection during
    // the drag.
    settle();

    EXPECT_EQ(controller->uiState(), TKUIState::draggingPatch);
    EXPECT_TRUE(nodeItem(a)->showsSelection());
    EXPECT_FALSE(nodeItem(b)->showsSelection());
    EXPECT_FALSE(nodeItem(c)->showsSelection());
    // Ends the gesture, so the test doesn't finish in the middle of a drag.
    mouse(QEvent::MouseButtonRelease, toViewport(start + QPointF(40, 0)));
}

TEST_F(PatchNodeInteractionTest, OneUndoStepRestoresPositionsAndSelection)
{
    makeView();
    select({b});
    // Drops what select has registered, so the count below is that of the drag alone.
    undoManager->removeAllActions();
    const QPointF start = grabPoint(a);
    dragThrough({start, start + QPointF(25, 25), start + QPointF(50, 50)});
    ASSERT_EQ(a->position(), QPointF(250, 150));
    // The drag changes the selection from b to a and moves a; both have to be in one step, or a
    // single undo would restore half of it.
    EXPECT_EQ(undoManager->undoStepCount(), 1u);
    EXPECT_EQ(undoManager->undoActionName(), QStringLiteral("Move Selection"));

    ASSERT_TRUE(undoManager->undo());
    settle();
    EXPECT_EQ(a->position(), QPointF(200, 100));
    EXPECT_EQ(selection(), std::set<TKPatch*>{b.get()});
    EXPECT_EQ(nodeItem(a)->sceneBoundingRect().center(), QPointF(200, 100));
}

TEST_F(PatchNodeInteractionTest, MovesUnderTheThresholdAreAClick)
{
    makeView();
    select({b, c});
    const QPointF start = grabPoint(a);
    // The distance is the straight line from the press, the root of 6 * 6 + 7 * 7 = 85, about 9.2.
    // Graph units count as pixels here because the zoom is 1.
    dragThrough({start, start + QPointF(6, 0), start + QPointF(6, 7)}); // 9.2 pixels away
    EXPECT_EQ(a->position(), QPointF(200, 100));
    EXPECT_EQ(b->position(), QPointF(200, 300));
    EXPECT_EQ(controller->uiState(), TKUIState::idle);
    // Treated as a click, the gesture still selects a alone, although b and c were selected
    // before.
    EXPECT_EQ(selection(), std::set<TKPatch*>{a.get()});
}

TEST_F(PatchNodeInteractionTest, ADragThatAnotherGestureOwnsLeavesTheSelection)
{
    makeView();
    select({b});
    const QSizeF offset = controller->draggingSelectionOffset();
    // A connection is being drawn: the node's drag change is not turned into a patch drag.
    controller->uiStateMachine(TKUIEvent::canvasDragChanged);
    // Sent after the canvas's drag event, so the state machine is already busy with a port when
    // the node reports its drag.
    controller->uiStateMachine(TKUIEvent::portDragStarted);
    const TKUIState state = controller->uiState();
    // 30 apart, more than the 9.2 that count as a click, so it is not the threshold that keeps the
    // node in place.
    CanvasDragValue value{QPointF(0, 0), QPointF(30, 0), QPointF(0, 0), QPointF(30, 0)};
    // Called on the interaction directly, since the state was brought about by hand and no press
    // on the viewport belongs to it.
    nodeItem(a)->interaction()->dragChanged(value);
    nodeItem(a)->interaction()->dragEnded(value);
    EXPECT_EQ(controller->uiState(), state);
    EXPECT_EQ(selection(), std::set<TKPatch*>{b.get()});
    // Compared with the value before, so neither the change nor the end of the foreign drag may
    // touch the offset.
    EXPECT_EQ(controller->draggingSelectionOffset(), offset);
    EXPECT_EQ(a->position(), QPointF(200, 100));
}

// ---- Clicks

TEST_F(PatchNodeInteractionTest, ClicksSelectAloneOrToggle)
{
    // b is selected in all cases, which shows the difference: a plain click drops b, a click with
    // Ctrl or Shift keeps it and just switches a.
    struct Case {
        const char* name;
        Qt::KeyboardModifiers modifiers;
        bool clickedNodeSelected;
        std::set<char> expected; // of 'a', 'b', 'c'; b is selected besides
    };
    const Case cases[] = {
        {"click on an unselected node", Qt::NoModifier, false, {'a'}},
        {"click on a selected node", Qt::NoModifier, true, {'a'}},
        {"Ctrl-click adds", Qt::ControlModifier, false, {'a', 'b'}},
        {"Ctrl-click removes", Qt::ControlModifier, true, {'b'}},
        {"Shift-click adds", Qt::ShiftModifier, false, {'a', 'b'}},
        {"Shift-click removes", Qt::ShiftModifier, true, {'b'}},
    };
    makeView();
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        if (test.clickedNodeSelected)
            select({a, b});
        else
            select({b});
        // One press and release at the same pixel with the modifiers held, so no drag can start.
        QTest::mouseClick(view->viewport(), Qt::LeftButton, test.modifiers, viewportPoint(grabPoint(a)));
        settle();
        std::set<TKPatch*> expected;
        // The table names patches by letters, which are turned into the fixture's pointers here.
        for (char name : test.expected)
            expected.insert(name == 'a' ? a.get() : name == 'b' ? b.get() : c.get());
        EXPECT_EQ(selection(), expected);
        EXPECT_EQ(a->position(), QPointF(200, 100));
    }
}

TEST_F(PatchNodeInteractionTest, DoubleClickEntersContainersOnly)
{
    auto macro = tkeditortest::addPatch<TKPatchMacro>(root());
    macro->setPosition(QPointF(500, 100));
    makeView();
    // The macro must be entered although it has no children, so the double click cannot depend on
    // there being some.
    ASSERT_TRUE(macro->subnodes().empty());

    doubleClick(grabPoint(a));
    settle();
    // a is no container, so the double click leaves the canvas at the root.
    EXPECT_EQ(controller->currentPatch(), root());

    doubleClick(grabPoint(macro));
    settle();
    EXPECT_EQ(controller->currentPatch(), macro);
    // Inside the macro the canvas shows its children, so the root's nodes have no items any more.
    EXPECT_EQ(view->itemForPatch(a.get()), nullptr);
}

// ---- Menus

TEST_F(PatchNodeInteractionTest, MenuActsOnTheNodeAloneUnlessItIsSelected)
{
    // In the first case b and c are selected and a is not: Delete must remove a and spare the
    // selection. In the second, a belongs to the selection, so b goes with it.
    struct Case {
        const char* name;
        bool onSelectedNode;
        std::vector<char> deleted;
    };
    const Case cases[] = {
        {"menu on an unselected node", false, {'a'}},
        {"menu on a selected node", true, {'a', 'b'}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // Walks over a copy, because deleteSubnode changes the list that subnodes() gives.
        for (const auto& patch : std::vector(root()->subnodes()))
            root()->deleteSubnode(patch);
        // The fixture's pointers are set to new patches, since the old ones were just removed from
        // the graph.
        a = addProcessor(QPointF(200, 100));
        b = addProcessor(QPointF(200, 300));
        c = addProcessor(QPointF(500, 300));
        makeView();
        if (test.onSelectedNode)
            select({a, b});
        else
            select({b, c});
        // Emptied for each case, or the count of menus below would include the earlier ones.
        shownMenus.clear();
        chooseInMenus(QStringLiteral("Delete"));
        rightClick(grabPoint(a));
        settle();
        // An ASSERT, because front() on an empty list is undefined.
        ASSERT_EQ(shownMenus.size(), 1);
        EXPECT_EQ(shownMenus.front(), (QStringList{QStringLiteral("Delete"), QStringLiteral("Duplicate"), QStringLiteral("Copy")}));
        for (const auto& [name, patch] : {std::pair{'a', a}, std::pair{'b', b}, std::pair{'c', c}}) {
            const bool deleted = std::find(test.deleted.begin(), test.deleted.end(), name) != test.deleted.end();
            const auto& left = root()->subnodes();
            // Checks the patches that must stay as well as those that must go, so deleting too
            // much fails too.
            EXPECT_EQ(std::find(left.begin(), left.end(), patch) == left.end(), deleted) << name;
        }
    }
}

TEST_F(PatchNodeInteractionTest, ExecutionOrderMenuReordersConsumersWithoutUndo)
{
    std::vector<std::shared_ptr<TKPatch>> consumers;
    for (int i = 0; i < 3; ++i) {
        auto consumer = tkeditortest::addPatch<TKPatchEditorTestConsumer>(root());
        // In a row at x = 200, 450 and 700, below the fixture's patches, so the nodes don't cover
        // each other's badges.
        consumer->setPosition(QPointF(200 + 250 * i, 500));
        consumers.push_back(consumer);
    }
    makeView();
    const std::shared_ptr<TKPatch> third = consumers[2];
    // The badges count consumers in the order they were added, which gives the last one #3 before
    // the menu is used.
    ASSERT_EQ(GraphNodeItem::badgeText(*third), QStringLiteral("#3"));
    undoManager->removeAllActions();
    // Starts from a saved document with an empty undo stack, so both checks at the end show the
    // effect of the menu alone.
    undoManager->markSaved();
    ASSERT_FALSE(undoManager->hasUnsavedChanges());

    chooseInMenus(QStringLiteral("2"));
    const GraphNodeItem* item = nodeItem(third);
    // The click has to hit the badge, whose menu differs from the node's; its rectangle is in the
    // item's coordinates and is mapped to the graph first.
    rightClick(item->mapToScene(item->layout().badge.center()));
    settle();

    ASSERT_EQ(shownMenus.size(), 1);
    EXPECT_EQ(shownMenus.front(), (QStringList{QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3")}));
    // The third consumer takes place 2 and pushes the second to 3, while the first keeps its
    // place.
    EXPECT_EQ(GraphNodeItem::badgeText(*third), QStringLiteral("#2"));
    EXPECT_EQ(GraphNodeItem::badgeText(*consumers[1]), QStringLiteral("#3"));
    EXPECT_EQ(GraphNodeItem::badgeText(*consumers[0]), QStringLiteral("#1"));
    EXPECT_FALSE(undoManager->canUndo());
    // The new order counts as a change to save even though there is no undo step for it.
    EXPECT_TRUE(undoManager->hasUnsavedChanges());
    // The badge menu leaves the selection alone; a non-consumer has no badge to open it on.
    EXPECT_TRUE(controller->selectedPatches().empty());
    EXPECT_TRUE(nodeItem(a)->interaction()->executionOrderMenuActions(view.get()).isEmpty());
}

} // namespace
