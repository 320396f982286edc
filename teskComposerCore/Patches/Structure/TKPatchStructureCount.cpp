/*
 * Reads the structure on the input port and stores the number of its members on the output port;
 * both ports are bound as they are added, and execute needs the two of them.
 */
#include "TKPatchStructureCount.h"

#include "TKPortAttributes.h"
#include "TKPortIndex.h"
#include "TKPortStructure.h"

TKDictionaryPtr TKPatchStructureCount::inputPortAttributes(const QString& key) const
{
    // The key is not checked: whatever name is asked for is described as a structure port.
    return TKPortAttributes(key, TKCompositionConstants::TKPortTypeStructure);
}

TKDictionaryPtr TKPatchStructureCount::outputPortAttributes(const QString& key) const
{
    return TKPortAttributes(key, TKCompositionConstants::TKPortTypeIndex);
}

void TKPatchStructureCount::addInputPort(const TKPortPtr& port)
{
    TKPatch::addInputPort(port);
    bindPort(port, StructureInputPortKey, m_structureInputPort);
}

void TKPatchStructureCount::addOutputPort(const TKPortPtr& port)
{
    TKPatch::addOutputPort(port);
    bindPort(port, CountOutputPortKey, m_countOutputPort);
}

bool TKPatchStructureCount::execute(double, int64_t, const TKFrameArguments&)
{
    const TKPortStructure* structure = m_structureInputPort.get();
    TKPortIndex* count = m_countOutputPort.get();
    // With either port unbound nothing is written and the result is false.
    if (!structure || !count)
        return false;
    return count->setValue(TKValue(structure->getStructureValue()->count()));
}
