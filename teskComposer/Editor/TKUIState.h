#pragma once

#include <QString>

#include <cstdint>
#include <optional>

// Who owns the pointer drag in progress on the graph canvas (see EditorController::uiStateMachine).
enum class TKUIState : uint8_t {
    idle = 0,                       // no drag in progress
    awaitingEvents = 1,             // the canvas saw a drag start; an element may still claim it
    awaitingDraggingStopped = 2,    // a port drag that cannot start a connection waits for its end
    startDraggingConnection = 3,    // a port claimed the drag to draw a connection
    draggingConnection = 4,         // a connection is being drawn from a port
    adjustingConnection = 5,        // the shape of a connection line is being adjusted
    draggingPatch = 6,              // patch nodes are being moved
    startAdjustingNote = 7,         // a note's resize handle claimed the drag
    adjustingNote = 8,              // a note is being resized
    startDraggingSelectionRect = 9, // the unclaimed drag becomes a selection rectangle
    draggingSelectionRect = 10,     // the selection rectangle is being drawn
};

// What the gestures of the canvas and its elements report.
enum class TKUIEvent : uint8_t {
    portDragStarted = 0,       // the drag on a port's connection dot changed
    patchDragStarted = 1,      // the drag on a patch node changed
    noteResizeStarted = 2,     // the drag on a note's resize handle changed
    connectionDragStarted = 3, // the drag on a connection line's shape handle changed
    canvasDragChanged = 4,     // the canvas drag changed (every change of every drag)
    dragEnded = 5,             // a drag ended
    portDragRejected = 6,      // a connection drag started on an input without a connection
};

inline constexpr int TKUIStateCount = 11;
inline constexpr int TKUIEventCount = 7;

// None for a raw value outside the cases.
std::optional<TKUIState> TKUIStateFromRawValue(int raw);
std::optional<TKUIEvent> TKUIEventFromRawValue(int raw);
QString TKUIStateName(TKUIState state);
QString TKUIEventName(TKUIEvent event);

// What a transition does with the undo manager.
enum class TKUIUndoAction : uint8_t {
    none,
    openGroup,       // groupsByEvent off, beginUndoGrouping
    closePatchMove,  // action name "Move Selection", endUndoGrouping, groupsByEvent on
    closeGroup,      // endUndoGrouping, groupsByEvent on
    restoreGrouping, // groupsByEvent on
};

struct TKUITransition {
    TKUIState state;
    TKUIUndoAction undoAction = TKUIUndoAction::none;
};

// The transition of an event in a state; none when the event does not fit the state (the state
// then stays as it is).
std::optional<TKUITransition> TKUITransitionFor(TKUIState state, TKUIEvent event);
