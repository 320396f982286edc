/*
 * Writes three integer forms of one input number on each execution. Adding ports ties them to
 * member references, and execute reads those references, so nothing is written until the input and
 * all three outputs are bound. Its return value combines what the three setters report.
 */
#include "TKPatchRoundValue.h"

#include "TKPortAttributes.h"
#include "TKPortNumber.h"

#include <cmath>

std::optional<QStringList> TKPatchRoundValue::sortedPropertyInputPortKeys() const
{
    return QStringList{ValueInputPortKey};
}

std::optional<QStringList> TKPatchRoundValue::sortedPropertyOutputPortKeys() const
{
    return QStringList{RoundedValueOutputPortKey, FlooredValueOutputPortKey, CeiledValueOutputPortKey};
}

TKDictionaryPtr TKPatchRoundValue::inputPortAttributes(const QString& key) const
{
    return TKPortAttributes(key, TKCompositionConstants::TKPortTypeNumber);
}

TKDictionaryPtr TKPatchRoundValue::outputPortAttributes(const QString& key) const
{
    return TKPortAttributes(key, TKCompositionConstants::TKPortTypeNumber);
}

void TKPatchRoundValue::addInputPort(const TKPortPtr& port)
{
    TKPatch::addInputPort(port);
    bindPort(port, ValueInputPortKey, m_valueInputPort);
}

void TKPatchRoundValue::addOutputPort(const TKPortPtr& port)
{
    TKPatch::addOutputPort(port);
    bindPort(port, RoundedValueOutputPortKey, m_roundedValueOutputPort);
    bindPort(port, FlooredValueOutputPortKey, m_flooredValueOutputPort);
    bindPort(port, CeiledValueOutputPortKey, m_ceiledValueOutputPort);
}

bool TKPatchRoundValue::execute(double, int64_t, const TKFrameArguments&)
{
    const TKPortNumber* value = m_valueInputPort.get();
    TKPortNumber* rounded = m_roundedValueOutputPort.get();
    TKPortNumber* floored = m_flooredValueOutputPort.get();
    TKPortNumber* ceiled = m_ceiledValueOutputPort.get();
    if (!value || !rounded || !floored || !ceiled)
        return false;
    // An input of 2.5 gives 3, 2 and 3; -2.5 gives -3, -3 and -2.
    const double v = value->getDoubleValue();
    bool changed = rounded->setDoubleValue(std::round(v));
    // The setter stands left of ||, so it runs even when changed is already true; the other way
    // round, short-circuiting would skip this output.
    changed = floored->setDoubleValue(std::floor(v)) || changed;
    changed = ceiled->setDoubleValue(std::ceil(v)) || changed;
    return changed;
}
