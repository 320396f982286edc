/*
 * Follows the pointer from events carried in the frame arguments and publishes its state on eight
 * outputs. Each execution takes at most one event: applyEvent updates the buttons or scroll sums
 * and tells whether the position has to be read again, then execute applies a scroll reset,
 * converts the location and writes the outputs. Members hold the state between executions, so a
 * frame without an event repeats the last known values.
 */
#include "TKPatchMouse.h"

#include "TKEvent.h"
#include "TKPortAttributes.h"
#include "TKPortBoolean.h"
#include "TKPortNumber.h"
#include "TKRenderContext.h"

namespace {

using C = TKCompositionConstants;

const TKPortAttributeTables& mouseInputTables()
{
    // Built once, on the first call, and shared by all instances; it serves both the key list and
    // the attribute lookup.
    static const TKPortAttributeTables tables{
        TKPortAttributes(TKPatchMouse::ResetScrollInputPortKey, C::TKPortTypeBoolean).defaultValue(false),
        TKPortAttributes(TKPatchMouse::ScrollFactorInputPortKey, C::TKPortTypeNumber).defaultValue(0.01),
    };
    return tables;
}

const TKPortAttributeTables& mouseOutputTables()
{
    static const TKPortAttributeTables tables{
        TKPortAttributes(TKPatchMouse::XPositionOutputPortKey, C::TKPortTypeNumber),
        TKPortAttributes(TKPatchMouse::YPositionOutputPortKey, C::TKPortTypeNumber),
        TKPortAttributes(TKPatchMouse::LeftButtonOutputPortKey, C::TKPortTypeBoolean),
        TKPortAttributes(TKPatchMouse::RightButtonOutputPortKey, C::TKPortTypeBoolean),
        TKPortAttributes(TKPatchMouse::OtherButtonOutputPortKey, C::TKPortTypeBoolean),
        TKPortAttributes(TKPatchMouse::ScrollXOutputPortKey, C::TKPortTypeNumber),
        TKPortAttributes(TKPatchMouse::ScrollYOutputPortKey, C::TKPortTypeNumber),
        TKPortAttributes(TKPatchMouse::ScrollZOutputPortKey, C::TKPortTypeNumber),
    };
    return tables;
}

void setMouseNumber(const TKPortRef<TKPortNumber>& port, double value)
{
    // A port that isn't bound is skipped, so execute can write all outputs without checking each
    // one.
    if (TKPortNumber* number = port.get())
        number->setValue(TKValue(value));
}

void setMouseBoolean(const TKPortRef<TKPortBoolean>& port, bool value)
{
    if (TKPortBoolean* boolean = port.get())
        boolean->setValue(TKValue(value));
}

} // namespace

QString TKPatchMouse::localizedDescription()
{
    return QStringLiteral(
        "This patch returns the current state of the mouse pointing device.\n\nThe mouse position is expressed in "
        "units in the Quartz Composer coordinates system.\n\nNote that this patch does not read the mouse state "
        "directly but is dependent on the proper information being passed to the composition. This information may "
        "not always be available, depending on the environment in which Quartz Composer is running.");
}

std::optional<QStringList> TKPatchMouse::sortedPropertyInputPortKeys() const
{
    return mouseInputTables().keys();
}

std::optional<QStringList> TKPatchMouse::sortedPropertyOutputPortKeys() const
{
    return mouseOutputTables().keys();
}

TKDictionaryPtr TKPatchMouse::inputPortAttributes(const QString& key) const
{
    return mouseInputTables().find(key);
}

TKDictionaryPtr TKPatchMouse::outputPortAttributes(const QString& key) const
{
    return mouseOutputTables().find(key);
}

void TKPatchMouse::addInputPort(const TKPortPtr& port)
{
    TKPatch::addInputPort(port);
    bindPort(port, ResetScrollInputPortKey, m_resetScrollInputPort);
    bindPort(port, ScrollFactorInputPortKey, m_scrollFactorInputPort);
}

void TKPatchMouse::addOutputPort(const TKPortPtr& port)
{
    TKPatch::addOutputPort(port);
    bindPort(port, XPositionOutputPortKey, m_XPositionOutputPort);
    bindPort(port, YPositionOutputPortKey, m_YPositionOutputPort);
    bindPort(port, LeftButtonOutputPortKey, m_leftButtonOutputPort);
    bindPort(port, RightButtonOutputPortKey, m_rightButtonOutputPort);
    bindPort(port, OtherButtonOutputPortKey, m_otherButtonOutputPort);
    bindPort(port, ScrollXOutputPortKey, m_ScrollXOutputPort);
    bindPort(port, ScrollYOutputPortKey, m_ScrollYOutputPort);
    bindPort(port, ScrollZOutputPortKey, m_ScrollZOutputPort);
}

bool TKPatchMouse::applyEvent(const TKEvent& event)
{
    // The result says whether the position should be refreshed, not whether the event was used: a
    // scroll changes the sums and still returns false.
    switch (event.type) {
    case TKEventType::leftMouseDown:
        // Stays set until the matching release event arrives, which may be many executions later;
        // the other two buttons work the same way.
        m_mouseLeftButtonPressed = true;
        return true;
    case TKEventType::leftMouseUp:
        m_mouseLeftButtonPressed = false;
        return true;
    case TKEventType::rightMouseDown:
        m_mouseRightButtonPressed = true;
        return true;
    case TKEventType::rightMouseUp:
        m_mouseRightButtonPressed = false;
        return true;
    case TKEventType::otherMouseDown:
        m_mouseOtherButtonPressed = true;
        return true;
    case TKEventType::otherMouseUp:
        m_mouseOtherButtonPressed = false;
        return true;
    // Movement, dragging, entering and leaving change no button state; they only ask for a new
    // position.
    case TKEventType::mouseMoved:
    case TKEventType::leftMouseDragged:
    case TKEventType::rightMouseDragged:
    case TKEventType::mouseEntered:
    case TKEventType::mouseExited:
    case TKEventType::otherMouseDragged:
        return true;
    case TKEventType::scrollWheel: {
        const TKPortNumber* factorPort = m_scrollFactorInputPort.get();
        // Without a bound port the factor is 0, so scrolling leaves the sums unchanged.
        const double factor = factorPort ? factorPort->getDoubleValue() : 0.0;
        // X and Z run against the event's delta and Y runs with it: deltas of 10 on each axis at a
        // factor of 0.01 add -0.1, 0.1 and -0.1. The factor is applied as each event arrives, so
        // changing it later does not rescale what is already summed.
        m_scrollX -= event.scrollingDeltaX * factor;
        m_scrollY += event.scrollingDeltaY * factor;
        m_scrollZ -= event.scrollingDeltaZ * factor;
        return false;
    }
    default:
        return false;
    }
}

bool TKPatchMouse::execute(double, int64_t, const TKFrameArguments& arguments)
{
    // Becomes true only inside the check for arguments, which is why the location lookup further
    // down can use arguments without testing it again.
    bool moves = false;
    if (arguments) {
        if (const TKValue* value = arguments->find(TKRendererEventKey)) {
            if (const std::shared_ptr<TKEvent> event = value->object<TKEvent>())
                moves = applyEvent(*event);
        }
    }

    // Runs after the event, so a scroll arriving in the same execution is discarded too. It acts
    // on the level and not on a change: the sums stay at 0 for as long as the input is true.
    if (const TKPortBoolean* reset = m_resetScrollInputPort.get(); reset && reset->getBoolValue()) {
        m_scrollX = 0;
        m_scrollY = 0;
        m_scrollZ = 0;
    }

    if (moves) {
        const TKValue* location = arguments->find(TKRendererMouseLocationKey);
        // If the location is absent or isn't a point, the previous position is kept, while button
        // changes from the event still count.
        if (location && location->isPoint()) {
            // A target without area counts as none, so that r stays finite.
            double width = 1;
            double height = 1;
            if (const auto context = TKRenderContext::fromArguments(arguments); context && context->renderDestinationDimensions &&
                                                                        !context->renderDestinationDimensions->isEmpty()) {
                width = context->renderDestinationDimensions->width();
                height = context->renderDestinationDimensions->height();
            }
            // Y is scaled by the aspect ratio so that a unit has the same length on both axes. For
            // a 1920 by 1080 target r is 0.5625, and a location of (0.75, 0.75) gives X = 0.5 and
            // Y = (0.421875 - 0.28125) * 2 = 0.28125. Location (0, 0) gives (-1, -0.5625), and
            // (0.5, 0.5) is the centre, (0, 0).
            const double r = height / width;
            const QPointF point = location->point();
            m_mouseX = point.x() * 2 - 1;
            m_mouseY = (point.y() * r - r / 2) * 2;
        }
    }

    // All outputs are written in each execution, whether or not an event arrived.
    setMouseNumber(m_XPositionOutputPort, m_mouseX);
    setMouseNumber(m_YPositionOutputPort, m_mouseY);
    setMouseBoolean(m_leftButtonOutputPort, m_mouseLeftButtonPressed);
    setMouseBoolean(m_rightButtonOutputPort, m_mouseRightButtonPressed);
    setMouseBoolean(m_otherButtonOutputPort, m_mouseOtherButtonPressed);
    setMouseNumber(m_ScrollXOutputPort, m_scrollX);
    setMouseNumber(m_ScrollYOutputPort, m_scrollY);
    setMouseNumber(m_ScrollZOutputPort, m_scrollZ);
    // Reports a change even when the values are the same as before.
    return true;
}
