#include "Editor/TKUIState.h"

#include "TKEditorTestSupport.h"

#include <gtest/gtest.h>

#include <map>
#include <utility>
#include <vector>

namespace {

using namespace tkeditortest;
using S = TKUIState;
using E = TKUIEvent;

const QStringList kOpenGroup{"groupsByEvent=false", "begin"};
const QStringList kClosePatchMove{"actionName=Move Selection", "end", "groupsByEvent=true"};
const QStringList kCloseGroup{"end", "groupsByEvent=true"};
const QStringList kRestoreGrouping{"groupsByEvent=true"};

struct Expected {
    S state;
    QStringList calls;
};

// The transitions every view relies on; every other pair keeps the state and calls nothing.
const std::map<std::pair<S, E>, Expected>& transitions()
{
    static const std::map<std::pair<S, E>, Expected> table{
        {{S::idle, E::patchDragStarted}, {S::draggingPatch, kOpenGroup}},
        {{S::idle, E::noteResizeStarted}, {S::startAdjustingNote, {}}},
        {{S::idle, E::canvasDragChanged}, {S::awaitingEvents, {}}},
        {{S::awaitingEvents, E::portDragStarted}, {S::startDraggingConnection, {}}},
        {{S::awaitingEvents, E::patchDragStarted}, {S::draggingPatch, kOpenGroup}},
        {{S::awaitingEvents, E::noteResizeStarted}, {S::startAdjustingNote, {}}},
        {{S::awaitingEvents, E::connectionDragStarted}, {S::adjustingConnection, {}}},
        {{S::awaitingEvents, E::canvasDragChanged}, {S::startDraggingSelectionRect, {}}},
        {{S::awaitingEvents, E::dragEnded}, {S::idle, {}}},
        {{S::awaitingDraggingStopped, E::dragEnded}, {S::idle, {}}},
        {{S::startDraggingConnection, E::canvasDragChanged}, {S::draggingConnection, kOpenGroup}},
        {{S::startDraggingConnection, E::dragEnded}, {S::idle, {}}},
        {{S::startDraggingConnection, E::portDragRejected}, {S::awaitingDraggingStopped, {}}},
        {{S::draggingConnection, E::dragEnded}, {S::idle, kCloseGroup}},
        {{S::adjustingConnection, E::dragEnded}, {S::idle, kRestoreGrouping}},
        {{S::draggingPatch, E::dragEnded}, {S::idle, kClosePatchMove}},
        {{S::startAdjustingNote, E::canvasDragChanged}, {S::adjustingNote, {}}},
        {{S::startAdjustingNote, E::dragEnded}, {S::idle, {}}},
        {{S::adjustingNote, E::dragEnded}, {S::idle, {}}},
        {{S::startDraggingSelectionRect, E::canvasDragChanged}, {S::draggingSelectionRect, {}}},
        {{S::startDraggingSelectionRect, E::dragEnded}, {S::idle, {}}},
        {{S::draggingSelectionRect, E::dragEnded}, {S::idle, {}}},
    };
    return table;
}

// Events that bring a new controller from idle to each state.
std::vector<E> pathTo(S state)
{
    switch (state) {
    case S::idle: return {};
    case S::awaitingEvents: return {E::canvasDragChanged};
    case S::awaitingDraggingStopped: return {E::canvasDragChanged, E::portDragStarted, E::portDragRejected};
    case S::startDraggingConnection: return {E::canvasDragChanged, E::portDragStarted};
    case S::draggingConnection: return {E::canvasDragChanged, E::portDragStarted, E::canvasDragChanged};
    case S::adjustingConnection: return {E::canvasDragChanged, E::connectionDragStarted};
    case S::draggingPatch: return {E::patchDragStarted};
    case S::startAdjustingNote: return {E::noteResizeStarted};
    case S::adjustingNote: return {E::noteResizeStarted, E::canvasDragChanged};
    case S::startDraggingSelectionRect: return {E::canvasDragChanged, E::canvasDragChanged};
    case S::draggingSelectionRect: return {E::canvasDragChanged, E::canvasDragChanged, E::canvasDragChanged};
    }
    return {};
}

class TKUIStateMachineTest : public EditorControllerFixture {
protected:
    std::vector<TKUIState> send(std::initializer_list<E> events)
    {
        std::vector<TKUIState> states;
        for (E event : events)
            states.push_back(controller->uiStateMachine(event));
        return states;
    }
};

TEST(TKUIStateTest, RawValues)
{
    for (int raw = 0; raw < TKUIStateCount; ++raw)
        EXPECT_EQ(static_cast<int>(*TKUIStateFromRawValue(raw)), raw);
    for (int raw = 0; raw < TKUIEventCount; ++raw)
        EXPECT_EQ(static_cast<int>(*TKUIEventFromRawValue(raw)), raw);
    for (int raw : {-1, 11, 255})
        EXPECT_FALSE(TKUIStateFromRawValue(raw)) << raw;
    for (int raw : {-1, 7, 255})
        EXPECT_FALSE(TKUIEventFromRawValue(raw)) << raw;
    EXPECT_EQ(TKUIStateName(S::startDraggingSelectionRect), QStringLiteral("startDraggingSelectionRect"));
    EXPECT_EQ(TKUIEventName(E::portDragRejected), QStringLiteral("portDragRejected"));
}

// Every (state, event) pair, each on a controller brought to the state by a drag: the state that
// comes back and exactly the grouping calls the undo manager sees.
TEST_F(TKUIStateMachineTest, EveryStateAndEvent)
{
    for (int s = 0; s < TKUIStateCount; ++s) {
        for (int e = 0; e < TKUIEventCount; ++e) {
            const S state = *TKUIStateFromRawValue(s);
            const E event = *TKUIEventFromRawValue(e);
            SCOPED_TRACE(TKUIStateName(state).toStdString() + " + " + TKUIEventName(event).toStdString());
            RecordingUndoManager undo;
            const auto pairController = EditorController::make(composition, &undo, nullptr);
            for (E step : pathTo(state))
                pairController->uiStateMachine(step);
            ASSERT_EQ(pairController->uiState(), state);
            undo.calls.clear();

            const auto found = transitions().find({state, event});
            const Expected expected = found != transitions().end() ? found->second : Expected{state, {}};
            EXPECT_EQ(pairController->uiStateMachine(event), expected.state);
            EXPECT_EQ(pairController->uiState(), expected.state);
            EXPECT_EQ(undo.calls, expected.calls);
            pairController->shutdown();
        }
    }
}

TEST_F(TKUIStateMachineTest, DrawingAConnection)
{
    EXPECT_EQ(send({E::portDragStarted}), std::vector<S>{S::idle});
    EXPECT_EQ(send({E::canvasDragChanged, E::portDragStarted}), (std::vector<S>{S::awaitingEvents, S::startDraggingConnection}));
    EXPECT_TRUE(undoManager->takeCalls().isEmpty());
    EXPECT_EQ(send({E::canvasDragChanged}), std::vector<S>{S::draggingConnection});
    EXPECT_FALSE(undoManager->groupsByEvent());
    EXPECT_EQ(undoManager->groupingLevel(), 1);
    // Further changes of any gesture keep the state.
    EXPECT_EQ(send({E::canvasDragChanged, E::portDragStarted, E::patchDragStarted}),
              (std::vector<S>{S::draggingConnection, S::draggingConnection, S::draggingConnection}));
    EXPECT_EQ(send({E::dragEnded}), std::vector<S>{S::idle});
    EXPECT_TRUE(undoManager->groupsByEvent());
    EXPECT_EQ(undoManager->groupingLevel(), 0);
    EXPECT_EQ(undoManager->takeCalls(), kOpenGroup + kCloseGroup);
}

TEST_F(TKUIStateMachineTest, UnclaimedDragsBecomeSelectionRectangles)
{
    EXPECT_EQ(send({E::canvasDragChanged, E::canvasDragChanged, E::canvasDragChanged, E::canvasDragChanged}),
              (std::vector<S>{S::awaitingEvents, S::startDraggingSelectionRect, S::draggingSelectionRect, S::draggingSelectionRect}));
    EXPECT_EQ(send({E::dragEnded}), std::vector<S>{S::idle});
    EXPECT_TRUE(undoManager->calls.isEmpty());

    // A drag that ends after its first change: nobody ends it in awaitingEvents, so the next
    // drag's first change makes a selection rectangle at once.
    EXPECT_EQ(send({E::canvasDragChanged}), std::vector<S>{S::awaitingEvents});
    EXPECT_EQ(send({E::canvasDragChanged}), std::vector<S>{S::startDraggingSelectionRect});
}

TEST_F(TKUIStateMachineTest, RejectedPortDragWaitsForItsEnd)
{
    send({E::canvasDragChanged});
    EXPECT_EQ(send({E::portDragRejected}), std::vector<S>{S::awaitingEvents});
    send({E::portDragStarted});
    EXPECT_EQ(send({E::portDragRejected, E::canvasDragChanged, E::patchDragStarted}),
              (std::vector<S>{S::awaitingDraggingStopped, S::awaitingDraggingStopped, S::awaitingDraggingStopped}));
    EXPECT_EQ(send({E::dragEnded}), std::vector<S>{S::idle});
    EXPECT_TRUE(undoManager->calls.isEmpty());
}

// A patch drag over several turns: the moves registered before its end are one step named
// "Move Selection", undone at once.
TEST_F(TKUIStateMachineTest, PatchDragIsOneMoveSelectionStep)
{
    const auto first = addPatch<TKPatchEditorTestProcessor>(root());
    const auto second = addPatch<TKPatchEditorTestProcessor>(root());
    first->setPosition({10, 10});
    second->setPosition({50, 10});
    // A move registers an inverse that finds its patch again by id in the macro being edited.
    std::function<void(const QString&, QPointF)> move = [&](const QString& id, QPointF position) {
        const std::shared_ptr<TKPatch> patch = controller->currentPatch()->subnodeForId(id);
        if (!patch)
            return;
        const QPointF previous = patch->position();
        patch->setPosition(position);
        undoManager->registerUndoWithTarget<EditorController>(controller, [&move, id, previous](EditorController&) { move(id, previous); });
    };

    inEvent([&] { send({E::canvasDragChanged, E::patchDragStarted}); });
    inEvent([&] { send({E::canvasDragChanged, E::patchDragStarted}); });
    inEvent([&] {
        move(first->id(), {110, 60});
        move(second->id(), {150, 60});
        EXPECT_EQ(send({E::dragEnded}), std::vector<S>{S::idle});
    });
    // A second end finds idle and is ignored.
    undoManager->calls.clear();
    EXPECT_EQ(send({E::dragEnded}), std::vector<S>{S::idle});
    EXPECT_TRUE(undoManager->calls.isEmpty());

    ASSERT_EQ(undoManager->undoStepCount(), 1u);
    EXPECT_EQ(undoManager->undoActionName(), QStringLiteral("Move Selection"));
    ASSERT_TRUE(undoManager->undo());
    EXPECT_EQ(first->position(), QPointF(10, 10));
    EXPECT_EQ(second->position(), QPointF(50, 10));
    EXPECT_EQ(undoManager->redoActionName(), QStringLiteral("Move Selection"));
    ASSERT_TRUE(undoManager->redo());
    EXPECT_EQ(first->position(), QPointF(110, 60));
    EXPECT_EQ(second->position(), QPointF(150, 60));
}

TEST_F(TKUIStateMachineTest, WithoutUndoManagerTheStatesStillChange)
{
    const auto bare = EditorController::make(composition, nullptr, nullptr);
    EXPECT_EQ(bare->uiStateMachine(E::patchDragStarted), S::draggingPatch);
    EXPECT_EQ(bare->uiStateMachine(E::dragEnded), S::idle);
    EXPECT_EQ(bare->uiStateMachine(E::canvasDragChanged), S::awaitingEvents);
    EXPECT_EQ(bare->uiStateMachine(E::portDragStarted), S::startDraggingConnection);
    EXPECT_EQ(bare->uiStateMachine(E::canvasDragChanged), S::draggingConnection);
    EXPECT_EQ(bare->uiStateMachine(E::dragEnded), S::idle);
    bare->shutdown();

    // The document's undo manager went away after the controller was made.
    auto undo = std::make_unique<RecordingUndoManager>();
    const auto orphaned = EditorController::make(composition, undo.get(), nullptr);
    undo.reset();
    EXPECT_EQ(orphaned->undoManager(), nullptr);
    EXPECT_EQ(orphaned->uiStateMachine(E::patchDragStarted), S::draggingPatch);
    EXPECT_EQ(orphaned->uiStateMachine(E::dragEnded), S::idle);
    orphaned->shutdown();
}

} // namespace
