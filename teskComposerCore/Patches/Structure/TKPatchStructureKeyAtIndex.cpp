/*
 * Finds the key at the input index and writes it to a string port. The input ports are described
 * by one shared table, from which both the key list and the attributes are drawn. Ports are bound
 * as they are added, and execute leaves the output alone until all three are bound.
 */
#include "TKPatchStructureKeyAtIndex.h"

#include "TKPortAttributes.h"
#include "TKPortIndex.h"
#include "TKPortString.h"
#include "TKPortStructure.h"

namespace {

using C = TKCompositionConstants;

// A static local, so the table is made once, at the first request for keys or attributes.
const TKPortAttributeTables& structureKeyAtIndexInputTables()
{
    static const TKPortAttributeTables tables{
        TKPortAttributes(TKPatchStructureKeyAtIndex::StructureInputPortKey, C::TKPortTypeStructure),
        TKPortAttributes(TKPatchStructureKeyAtIndex::IndexInputPortKey, C::TKPortTypeIndex).defaultValue(0),
    };
    return tables;
}

} // namespace

std::optional<QStringList> TKPatchStructureKeyAtIndex::sortedPropertyInputPortKeys() const
{
    return structureKeyAtIndexInputTables().keys();
}

TKDictionaryPtr TKPatchStructureKeyAtIndex::inputPortAttributes(const QString& key) const
{
    return structureKeyAtIndexInputTables().find(key);
}

TKDictionaryPtr TKPatchStructureKeyAtIndex::outputPortAttributes(const QString& key) const
{
    return TKPortAttributes(key, C::TKPortTypeString);
}

void TKPatchStructureKeyAtIndex::addInputPort(const TKPortPtr& port)
{
    TKPatch::addInputPort(port);
    bindPort(port, StructureInputPortKey, m_structureInputPort);
    bindPort(port, IndexInputPortKey, m_indexInputPort);
}

void TKPatchStructureKeyAtIndex::addOutputPort(const TKPortPtr& port)
{
    TKPatch::addOutputPort(port);
    bindPort(port, KeyOutputPortKey, m_keyOutputPort);
}

bool TKPatchStructureKeyAtIndex::execute(double, int64_t, const TKFrameArguments&)
{
    const TKPortStructure* structure = m_structureInputPort.get();
    const TKPortIndex* index = m_indexInputPort.get();
    TKPortString* key = m_keyOutputPort.get();
    if (!structure || !index || !key)
        return false;
    // No key stores the empty text, and counts as a change.
    const std::optional<QString> found = structure->getStructureValue()->keyAtIndex(index->getIntValue());
    // The output is set even when nothing was found; skipping the call would leave the key of an
    // earlier index standing, for example after the index moves from 1 to 5 in a structure of two
    // members.
    return key->setValue(found ? TKValue(*found) : TKValue());
}
