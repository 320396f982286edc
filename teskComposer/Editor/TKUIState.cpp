#include "TKUIState.h"

#include <array>

namespace {

using S = TKUIState;
using E = TKUIEvent;
using A = TKUIUndoAction;

struct Row {
    TKUIState from;
    TKUIEvent event;
    TKUIState to;
    TKUIUndoAction action;
};

// Every pair not listed leaves the state as it is.
constexpr std::array kTransitions{
    Row{S::idle, E::patchDragStarted, S::draggingPatch, A::openGroup},
    Row{S::idle, E::noteResizeStarted, S::startAdjustingNote, A::none},
    Row{S::idle, E::canvasDragChanged, S::awaitingEvents, A::none},
    Row{S::awaitingEvents, E::portDragStarted, S::startDraggingConnection, A::none},
    Row{S::awaitingEvents, E::patchDragStarted, S::draggingPatch, A::openGroup},
    Row{S::awaitingEvents, E::noteResizeStarted, S::startAdjustingNote, A::none},
    Row{S::awaitingEvents, E::connectionDragStarted, S::adjustingConnection, A::none},
    Row{S::awaitingEvents, E::canvasDragChanged, S::startDraggingSelectionRect, A::none},
    Row{S::awaitingEvents, E::dragEnded, S::idle, A::none},
    Row{S::awaitingDraggingStopped, E::dragEnded, S::idle, A::none},
    Row{S::startDraggingConnection, E::canvasDragChanged, S::draggingConnection, A::openGroup},
    Row{S::startDraggingConnection, E::dragEnded, S::idle, A::none},
    Row{S::startDraggingConnection, E::portDragRejected, S::awaitingDraggingStopped, A::none},
    Row{S::draggingConnection, E::dragEnded, S::idle, A::closeGroup},
    Row{S::adjustingConnection, E::dragEnded, S::idle, A::restoreGrouping},
    Row{S::draggingPatch, E::dragEnded, S::idle, A::closePatchMove},
    Row{S::startAdjustingNote, E::canvasDragChanged, S::adjustingNote, A::none},
    Row{S::startAdjustingNote, E::dragEnded, S::idle, A::none},
    Row{S::adjustingNote, E::dragEnded, S::idle, A::none},
    Row{S::startDraggingSelectionRect, E::canvasDragChanged, S::draggingSelectionRect, A::none},
    Row{S::startDraggingSelectionRect, E::dragEnded, S::idle, A::none},
    Row{S::draggingSelectionRect, E::dragEnded, S::idle, A::none},
};

} // namespace

std::optional<TKUIState> TKUIStateFromRawValue(int raw)
{
    if (raw < 0 || raw >= TKUIStateCount)
        return std::nullopt;
    return static_cast<TKUIState>(raw);
}

std::optional<TKUIEvent> TKUIEventFromRawValue(int raw)
{
    if (raw < 0 || raw >= TKUIEventCount)
        return std::nullopt;
    return static_cast<TKUIEvent>(raw);
}

QString TKUIStateName(TKUIState state)
{
    switch (state) {
    case S::idle: return QStringLiteral("idle");
    case S::awaitingEvents: return QStringLiteral("awaitingEvents");
    case S::awaitingDraggingStopped: return QStringLiteral("awaitingDraggingStopped");
    case S::startDraggingConnection: return QStringLiteral("startDraggingConnection");
    case S::draggingConnection: return QStringLiteral("draggingConnection");
    case S::adjustingConnection: return QStringLiteral("adjustingConnection");
    case S::draggingPatch: return QStringLiteral("draggingPatch");
    case S::startAdjustingNote: return QStringLiteral("startAdjustingNote");
    case S::adjustingNote: return QStringLiteral("adjustingNote");
    case S::startDraggingSelectionRect: return QStringLiteral("startDraggingSelectionRect");
    case S::draggingSelectionRect: return QStringLiteral("draggingSelectionRect");
    }
    return QString();
}

QString TKUIEventName(TKUIEvent event)
{
    switch (event) {
    case E::portDragStarted: return QStringLiteral("portDragStarted");
    case E::patchDragStarted: return QStringLiteral("patchDragStarted");
    case E::noteResizeStarted: return QStringLiteral("noteResizeStarted");
    case E::connectionDragStarted: return QStringLiteral("connectionDragStarted");
    case E::canvasDragChanged: return QStringLiteral("canvasDragChanged");
    case E::dragEnded: return QStringLiteral("dragEnded");
    case E::portDragRejected: return QStringLiteral("portDragRejected");
    }
    return QString();
}

std::optional<TKUITransition> TKUITransitionFor(TKUIState state, TKUIEvent event)
{
    for (const Row& row : kTransitions) {
        if (row.from == state && row.event == event)
            return TKUITransition{row.to, row.action};
    }
    return std::nullopt;
}
