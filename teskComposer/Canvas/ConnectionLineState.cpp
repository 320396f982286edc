/*
 * Works out the state of connection lines and port dots and maps each state to a colour.
 * connectionLineState judges one line, from the last frame in debug mode and otherwise from the
 * compatibility of its ports. portCircleState builds on it: an input's dot takes the state of its
 * one feeding line, and an output's dot folds its lines together through mergeOutgoingLineState.
 */
#include "ConnectionLineState.h"

#include "Editor/EditorColors.h"
#include "Editor/EditorController.h"
#include "Editor/PortCompatibility.h"

#include "TKCompositionConstants.h"
#include "TKConnection.h"
#include "TKPatch.h"
#include "TKPort.h"
#include "TKPortProxy.h"

namespace {

using C = TKCompositionConstants;
using S = ConnectionLineState;

// The desktop's neutral gray, for the states without a colour of their own.
const QColor systemGray(142, 142, 147);

// One end is enough, and processed outranks evaluated: an evaluated and a processed end give
// connectionActive, whichever comes first.
S debugState(TKProcessedState first, TKProcessedState second)
{
    if (first == TKProcessedState::processed || second == TKProcessedState::processed)
        return S::connectionActive;
    if (first == TKProcessedState::evaluated || second == TKProcessedState::evaluated)
        return S::connectionEvaluated;
    return S::connectionInactive;
}

} // namespace

QColor connectionLineColor(ConnectionLineState state)
{
    using N = EditorColors::Name;
    // There is no default case, so a compiler can warn when a new state is not handled here. The
    // states that break share the gray below.
    switch (state) {
    case S::notConnected: return EditorColors::color(N::ConnectionLineStateNotConnected);
    case S::passedThrough: return EditorColors::color(N::ConnectionLineStatePassedThrough);
    case S::needsConversion: return EditorColors::color(N::ConnectionLineStateNeedsConversion);
    case S::cantConvert: return EditorColors::color(N::ConnectionLineStateCantConvert);
    case S::connectionEvaluated: return EditorColors::color(N::PatchColorProcessStateEvaluated);
    case S::connectionActive: return EditorColors::color(N::PatchColorProcessStateProcessed);
    case S::connectionInactive: return EditorColors::color(N::PatchColorProcessStateUntouched);
    case S::dragged:
    case S::portUnknown:
    case S::genericConnection:
    case S::portConnected: break;
    }
    return systemGray;
}

bool connectionLineIsDashed(ConnectionLineState state)
{
    return state == S::portUnknown;
}

ConnectionLineState connectionLineState(const std::shared_ptr<TKPort>& port, const std::shared_ptr<TKPort>& port2,
                                        const EditorController& editorController)
{
    if (!port || !port2)
        return S::notConnected;
    // Answered before published ports are resolved, so debug mode shows the processing of the very
    // ports the line joins.
    if (editorController.debugMode())
        return debugState(port->lastRenderCycleProcessedState(), port2->lastRenderCycleProcessedState());

    // A published port is judged by the port it stands for.
    std::shared_ptr<TKPort> sender = port;
    // The two ends are resolved differently: the sender is known by its class, the receiver by its
    // port type. Each is followed for one step only, and a proxy that names no port is judged as
    // itself.
    if (const auto* proxy = dynamic_cast<const TKPortProxy*>(port.get())) {
        if (std::shared_ptr<TKPort> published = proxy->publishedFromPort())
            sender = std::move(published);
    }
    std::shared_ptr<TKPort> receiver = port2;
    if (port2->portType() == C::TKPortTypeProxy) {
        if (std::shared_ptr<TKPort> published = port2->publishedAsPort())
            receiver = std::move(published);
    }
    // Tested after the resolving, so a published port counts as unknown when the port behind it
    // is. The compatibility check below is then not consulted.
    if (sender->portType() == C::TKPortTypeUnknown || receiver->portType() == C::TKPortTypeUnknown)
        return S::portUnknown;

    // The receiver comes first: the question is whether it can use the sender's value, and
    // swapping the two would ask about the opposite direction.
    return connectionLineStateForCompatibility(PortCompatibility::canUseValueFrom(*receiver, *sender));
}

ConnectionLineState connectionLineStateForCompatibility(int code)
{
    switch (code) {
    case PortCompatibility::unknown: return S::genericConnection;
    case PortCompatibility::sameKind: return S::passedThrough;
    case PortCompatibility::convertible: return S::needsConversion;
    case PortCompatibility::notConvertible: return S::cantConvert;
    default: return S::notConnected;
    }
}

ConnectionLineState mergeOutgoingLineState(ConnectionLineState running, ConnectionLineState line)
{
    // The first line replaces the initial notConnected. Then passedThrough followed by
    // needsConversion and cantConvert ends as cantConvert, and a later needsConversion does not
    // lower it. A genericConnection gives way only to portUnknown, so genericConnection before
    // cantConvert stays generic, while the reverse order stays cantConvert.
    switch (running) {
    case S::notConnected: return line;
    case S::passedThrough:
        return line == S::needsConversion || line == S::cantConvert || line == S::portUnknown ? line : running;
    case S::needsConversion: return line == S::cantConvert || line == S::portUnknown ? line : running;
    default: return line == S::portUnknown ? S::portUnknown : running;
    }
}

ConnectionLineState portCircleState(const std::shared_ptr<TKPort>& port, const EditorController& editorController)
{
    if (!port)
        return S::notConnected;
    // Debug mode looks at the port alone, so a dot without any line still shows whether its port
    // took part.
    if (editorController.debugMode()) {
        switch (port->lastRenderCycleProcessedState()) {
        case TKProcessedState::processed: return S::connectionActive;
        case TKProcessedState::evaluated: return S::connectionEvaluated;
        case TKProcessedState::untouched: return S::connectionInactive;
        }
        return S::connectionInactive;
    }
    if (port->direction() == TKPortDirection::input) {
        // The line is judged from its source port to this one, so the dot of an input matches the
        // line drawn into it.
        const std::shared_ptr<TKConnection> upstream = port->upstreamConnection();
        return upstream ? connectionLineState(upstream->sourcePort(), port, editorController) : S::notConnected;
    }
    const std::shared_ptr<TKPatch> patch = port->owner();
    // An output's lines are found in the connections of the patch that contains its owner. Without
    // such a container there is nothing to search, and the dot is notConnected.
    const std::shared_ptr<TKPatch> macro = patch ? patch->owner() : nullptr;
    if (!macro)
        return S::notConnected;
    ConnectionLineState state = S::notConnected;
    for (const std::shared_ptr<TKConnection>& connection : macro->connections()) {
        // Matched by identity of the port object. An output that no connection starts from keeps
        // the initial notConnected.
        if (connection->sourcePort() == port)
            state = mergeOutgoingLineState(state, connectionLineState(port, connection->destinationPort(), editorController));
    }
    return state;
}
