#pragma once

#include "Canvas/ConnectionLineState.h"

#include <QPointF>
#include <QSizeF>

#include <memory>

class TKConnection;
class TKPort;

// A connection being dragged on the canvas. The canvas owns it; the port dots write where a drag
// starts (the port, the connection picked up at its input end, the grabbed dot's centre) and the
// canvas moves the loose end and draws the rubber band from it.
struct ConnectionDragState {
    // The port the connection is drawn from.
    std::shared_ptr<TKPort> startPort;
    // A connection picked up at its input end: removed once the drag draws a connection.
    std::shared_ptr<TKConnection> connectionToBeDeleted;
    // Where the rubber band starts, in graph coordinates.
    QPointF startPoint{0, 0};
    // The centre of the grabbed dot, in graph coordinates.
    QPointF endPoint{0, 0};
    // The drag's translation in graph units.
    QSizeF endPointOffset{0, 0};
    ConnectionLineState state = ConnectionLineState::notConnected;
    bool visible = false;

    QPointF looseEnd() const { return endPoint + QPointF(endPointOffset.width(), endPointOffset.height()); }

    // Back to no drag: nothing picked up, the rubber band hidden.
    void clear()
    {
        startPort.reset();
        connectionToBeDeleted.reset();
        endPointOffset = QSizeF(0, 0);
        state = ConnectionLineState::dragged;
        visible = false;
    }
};
