#pragma once

#include <QColor>

#include <memory>

class EditorController;
class TKPort;

// The state a connection line or a port dot is drawn in: how the value along a line passes
// (unchanged, converted, not convertible, unknown), or, in debug mode, whether its ports took part
// in the last frame.
enum class ConnectionLineState {
    dragged,             // the line being dragged, over no input that would connect
    notConnected,        // a port is missing, an output has no line, or no known answer
    passedThrough,       // the value passes as the same kind
    needsConversion,     // the value is converted
    cantConvert,         // the value cannot be converted
    portUnknown,         // an end is a port of unknown type (drawn dashed)
    genericConnection,   // the receiving port cannot tell
    portConnected,       // made by nothing; kept for its colour
    connectionEvaluated, // debug mode: an end was evaluated in the last frame
    connectionActive,    // debug mode: an end was processed in the last frame
    connectionInactive,  // debug mode: neither end was touched
};

// The colour of a state, in the application's current appearance.
QColor connectionLineColor(ConnectionLineState state);
// Lines in this state are dashed.
bool connectionLineIsDashed(ConnectionLineState state);

// The state of a line from an output port to an input port; either may be missing.
ConnectionLineState connectionLineState(const std::shared_ptr<TKPort>& port, const std::shared_ptr<TKPort>& port2,
                                        const EditorController& editorController);
// The state of a line whose receiving port answered the compatibility code (PortCompatibility);
// an answer outside the known codes is notConnected.
ConnectionLineState connectionLineStateForCompatibility(int code);
// The state a port's dot is drawn in: an input's feeding line, or all of an output's lines
// merged in their container's order.
ConnectionLineState portCircleState(const std::shared_ptr<TKPort>& port, const EditorController& editorController);
// Merges the state of one more outgoing line into an output's running state. The result depends
// on the order: a state once reached gives way only to a more serious one.
ConnectionLineState mergeOutgoingLineState(ConnectionLineState running, ConnectionLineState line);
