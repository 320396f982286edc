/*
 * Turns a value, a factor and an offset into two numbers lying equally far on either side of the
 * offset. Two static tables describe the ports and answer the key and attribute queries, while the
 * add methods tie the actual ports to member references. On each execution the inputs are read
 * through those references, and the combined results of the two setters are returned.
 */
#include "TKPatchSplit.h"

#include "TKPortAttributes.h"
#include "TKPortNumber.h"

namespace {

using C = TKCompositionConstants;

// Built on the first call, not at static initialization, so the QString keys it copies from are
// ready by then. Later calls share the same table.
const TKPortAttributeTables& splitInputTables()
{
    static const TKPortAttributeTables tables{
        TKPortAttributes(TKPatchSplit::ValueInputPortKey, C::TKPortTypeNumber).defaultValue(0),
        TKPortAttributes(TKPatchSplit::FactorInputPortKey, C::TKPortTypeNumber).defaultValue(0),
        TKPortAttributes(TKPatchSplit::OffsetInputPortKey, C::TKPortTypeNumber).defaultValue(0),
    };
    return tables;
}

const TKPortAttributeTables& splitOutputTables()
{
    static const TKPortAttributeTables tables{
        TKPortAttributes(TKPatchSplit::LowerValueOutputPortKey, C::TKPortTypeNumber).defaultValue(0),
        TKPortAttributes(TKPatchSplit::UpperValueOutputPortKey, C::TKPortTypeNumber).defaultValue(0),
    };
    return tables;
}

} // namespace

std::optional<QStringList> TKPatchSplit::sortedPropertyInputPortKeys() const
{
    return splitInputTables().keys();
}

std::optional<QStringList> TKPatchSplit::sortedPropertyOutputPortKeys() const
{
    return splitOutputTables().keys();
}

TKDictionaryPtr TKPatchSplit::inputPortAttributes(const QString& key) const
{
    return splitInputTables().find(key);
}

TKDictionaryPtr TKPatchSplit::outputPortAttributes(const QString& key) const
{
    return splitOutputTables().find(key);
}

void TKPatchSplit::addInputPort(const TKPortPtr& port)
{
    TKPatch::addInputPort(port);
    // The port is offered against each key in turn; a further input needs a line here as well as a
    // table entry, since execute reads only the bound references.
    bindPort(port, ValueInputPortKey, m_valueInputPort);
    bindPort(port, FactorInputPortKey, m_factorInputPort);
    bindPort(port, OffsetInputPortKey, m_offsetInputPort);
}

void TKPatchSplit::addOutputPort(const TKPortPtr& port)
{
    TKPatch::addOutputPort(port);
    bindPort(port, LowerValueOutputPortKey, m_lowerValueOutputPort);
    bindPort(port, UpperValueOutputPortKey, m_upperValueOutputPort);
}

bool TKPatchSplit::execute(double, int64_t, const TKFrameArguments&)
{
    const TKPortNumber* value = m_valueInputPort.get();
    const TKPortNumber* factor = m_factorInputPort.get();
    const TKPortNumber* offset = m_offsetInputPort.get();
    TKPortNumber* lower = m_lowerValueOutputPort.get();
    TKPortNumber* upper = m_upperValueOutputPort.get();
    if (!value || !factor || !offset || !lower || !upper)
        return false;
    const double v = value->getDoubleValue();
    // With the default factor of 0 and a finite value, both outputs equal the offset.
    const double f = factor->getDoubleValue();
    const double o = offset->getDoubleValue();
    // The negation applies to the value, before the product.
    bool changed = lower->setDoubleValue(((-v) * f) / 2.0 + o);
    // Value 10, factor 0.5 and offset 3 give 0.5 and 5.5. A negative product swaps the order, so
    // "Lower Value" then holds the larger number. The setter comes before || so that it runs
    // whatever the first one returned.
    changed = upper->setDoubleValue((v * f) / 2.0 + o) || changed;
    return changed;
}
