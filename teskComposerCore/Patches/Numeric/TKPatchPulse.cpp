/*
 * Compares a Boolean input with its value at the previous execution and outputs whether that
 * change counts as a pulse. isPulse() holds the decision without any state, while execute() reads
 * the ports and remembers the signal for the next comparison. This relies on running at every
 * evaluation, which needsExecution() ensures.
 */
#include "TKPatchPulse.h"

#include "TKPortAttributes.h"
#include "TKPortBoolean.h"
#include "TKPortIndex.h"

#include <algorithm>

namespace {

using C = TKCompositionConstants;

const TKPortAttributeTables& pulseInputTables()
{
    // The menu items follow the order of the DetectionMode enum, whose values isPulse() switches
    // on, so the two must change together.
    static const TKPortAttributeTables tables{
        TKPortAttributes(TKPatchPulse::InputSignalInputPortKey, C::TKPortTypeBoolean).defaultValue(false),
        TKPortAttributes(TKPatchPulse::DetectionModeInputPortKey, C::TKPortTypeIndex)
            .defaultValue(0)
            .maximum(2)
            .menuItems({"Leading Edge", "Trailing Edge", "Both"}),
    };
    return tables;
}

} // namespace

std::optional<QStringList> TKPatchPulse::sortedPropertyInputPortKeys() const
{
    return pulseInputTables().keys();
}

std::optional<QStringList> TKPatchPulse::sortedPropertyOutputPortKeys() const
{
    return QStringList{PulseOutputPortKey};
}

TKDictionaryPtr TKPatchPulse::inputPortAttributes(const QString& key) const
{
    return pulseInputTables().find(key);
}

TKDictionaryPtr TKPatchPulse::outputPortAttributes(const QString& key) const
{
    return TKPortAttributes(key, C::TKPortTypeBoolean);
}

void TKPatchPulse::addInputPort(const TKPortPtr& port)
{
    TKPatch::addInputPort(port);
    bindPort(port, InputSignalInputPortKey, m_inputSignalInputPort);
    bindPort(port, DetectionModeInputPortKey, m_detectionModeInputPort);
}

void TKPatchPulse::addOutputPort(const TKPortPtr& port)
{
    TKPatch::addOutputPort(port);
    bindPort(port, PulseOutputPortKey, m_pulseOutputPort);
}

bool TKPatchPulse::needsExecution(double time, int64_t iteration, const TKFrameArguments& arguments)
{
    TKPatch::needsExecution(time, iteration, arguments);
    return true;
}

bool TKPatchPulse::isPulse(int64_t detectionMode, bool lastSignal, bool signal)
{
    // Out-of-range modes fall to the nearest end: -1 acts as LeadingEdge and 7 as Both, which is
    // the default branch.
    switch (std::clamp<int64_t>(detectionMode, LeadingEdge, Both)) {
    case LeadingEdge: return !lastSignal && signal;
    case TrailingEdge: return lastSignal && !signal;
    default: return lastSignal != signal;
    }
}

bool TKPatchPulse::execute(double, int64_t, const TKFrameArguments&)
{
    const TKPortBoolean* input = m_inputSignalInputPort.get();
    const TKPortIndex* mode = m_detectionModeInputPort.get();
    TKPortBoolean* pulse = m_pulseOutputPort.get();
    // Leaves m_lastSignal alone, so the next complete execution compares with the last signal
    // actually read.
    if (!input || !mode || !pulse)
        return false;
    const bool signal = input->getBoolValue();
    const bool fired = isPulse(mode->getIntValue(), m_lastSignal, signal);
    // Stored after the comparison and whether or not it fired, so an edge the mode skipped can't
    // fire later when the mode changes. From the initial false, the signals true, true, false give
    // true, false, false for LeadingEdge and true, false, true for Both.
    m_lastSignal = signal;
    return pulse->setValue(TKValue(fired));
}
