/*
 * Passes a value through while sampling is on and keeps the last one when it goes off. The
 * memorized value lives in the output port: execute either overwrites it, clears it or leaves it
 * alone, and holds no copy of its own. The add methods bind the ports that execute reads, and one
 * table describes the inputs.
 */
#include "TKPatchSampleAndHold.h"

#include "TKPortAttributes.h"
#include "TKPortBoolean.h"
#include "TKPortGeneric.h"

namespace {

using C = TKCompositionConstants;

// Built once, on the first call, and read by both the key list and the attribute lookup. By
// default sampling is on and reset is off, so a new patch passes its value straight through.
const TKPortAttributeTables& sampleAndHoldInputTables()
{
    static const TKPortAttributeTables tables{
        TKPortAttributes(TKPatchSampleAndHold::ValueInputPortKey, C::TKPortTypeGeneric),
        TKPortAttributes(TKPatchSampleAndHold::SamplingInputPortKey, C::TKPortTypeBoolean).defaultValue(true),
        TKPortAttributes(TKPatchSampleAndHold::ResetSignalInputPortKey, C::TKPortTypeBoolean).defaultValue(false),
    };
    return tables;
}

} // namespace

QString TKPatchSampleAndHold::localizedDescription()
{
    return QStringLiteral(
        "This patch samples an arbitrary value and keeps it memorized.\n\t\t\n"
        "The \"Value\" output contains the currently memorized value.\n\n"
        "While the \"Sampling\" input is set to True, the current value on the \"Sample Value\" input replaces that "
        "memorized value. If the \"Reset Signal\" input is set to True, the memorized value is cleared.");
}

std::optional<QStringList> TKPatchSampleAndHold::sortedPropertyInputPortKeys() const
{
    return sampleAndHoldInputTables().keys();
}

TKDictionaryPtr TKPatchSampleAndHold::inputPortAttributes(const QString& key) const
{
    return sampleAndHoldInputTables().find(key);
}

TKDictionaryPtr TKPatchSampleAndHold::outputPortAttributes(const QString& key) const
{
    // Only "Value" is asked for.
    return TKPortAttributes(key, C::TKPortTypeGeneric);
}

void TKPatchSampleAndHold::addInputPort(const TKPortPtr& port)
{
    TKPatch::addInputPort(port);
    bindPort(port, ValueInputPortKey, m_valueInputPort);
    bindPort(port, SamplingInputPortKey, m_samplingInputPort);
    bindPort(port, ResetSignalInputPortKey, m_resetSignalInputPort);
}

void TKPatchSampleAndHold::addOutputPort(const TKPortPtr& port)
{
    TKPatch::addOutputPort(port);
    bindPort(port, ValueOutputPortKey, m_valueOutputPort);
}

bool TKPatchSampleAndHold::execute(double, int64_t, const TKFrameArguments&)
{
    const TKPortBoolean* sampling = m_samplingInputPort.get();
    const TKPortBoolean* reset = m_resetSignalInputPort.get();
    const TKPortGeneric* value = m_valueInputPort.get();
    TKPortGeneric* output = m_valueOutputPort.get();
    // Without all four ports the memorized value is neither replaced nor cleared.
    if (!sampling || !reset || !value || !output)
        return false;
    // Reset is tested first and wins over sampling: with both on, the output is empty. With both
    // off, neither branch runs, and that is what holds the value. An empty input value is sampled
    // like any other and replaces the memorized one.
    if (reset->getBoolValue())
        output->setValue(TKValue());
    else if (sampling->getBoolValue())
        output->setValue(value->getValue());
    // The results of setValue are not used, so true is returned even when the value was only held.
    return true;
}
