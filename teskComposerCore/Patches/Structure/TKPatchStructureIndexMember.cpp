/*
 * Looks up the member at the input index and puts it on a generic output port. One table describes
 * the input ports and feeds both the key list and the attributes, so the two agree. The add
 * methods bind the ports, and execute returns false until all three are there.
 */
#include "TKPatchStructureIndexMember.h"

#include "TKPortAttributes.h"
#include "TKPortGeneric.h"
#include "TKPortIndex.h"
#include "TKPortStructure.h"

namespace {

using C = TKCompositionConstants;

// Built at the first call and then shared by all instances; the index defaults to 0, the first
// position.
const TKPortAttributeTables& structureIndexMemberInputTables()
{
    static const TKPortAttributeTables tables{
        TKPortAttributes(TKPatchStructureIndexMember::StructureInputPortKey, C::TKPortTypeStructure),
        TKPortAttributes(TKPatchStructureIndexMember::IndexInputPortKey, C::TKPortTypeIndex).defaultValue(0),
    };
    return tables;
}

} // namespace

std::optional<QStringList> TKPatchStructureIndexMember::sortedPropertyInputPortKeys() const
{
    return structureIndexMemberInputTables().keys();
}

TKDictionaryPtr TKPatchStructureIndexMember::inputPortAttributes(const QString& key) const
{
    return structureIndexMemberInputTables().find(key);
}

TKDictionaryPtr TKPatchStructureIndexMember::outputPortAttributes(const QString& key) const
{
    return TKPortAttributes(key, C::TKPortTypeGeneric);
}

void TKPatchStructureIndexMember::addInputPort(const TKPortPtr& port)
{
    TKPatch::addInputPort(port);
    bindPort(port, StructureInputPortKey, m_structureInputPort);
    bindPort(port, IndexInputPortKey, m_indexInputPort);
}

void TKPatchStructureIndexMember::addOutputPort(const TKPortPtr& port)
{
    TKPatch::addOutputPort(port);
    bindPort(port, MemberOutputPortKey, m_memberOutputPort);
}

bool TKPatchStructureIndexMember::execute(double, int64_t, const TKFrameArguments&)
{
    const TKPortStructure* structure = m_structureInputPort.get();
    const TKPortIndex* index = m_indexInputPort.get();
    TKPortGeneric* member = m_memberOutputPort.get();
    if (!structure || !index || !member)
        return false;
    // The index is handed on as it is, so a negative one or one past the end is left to
    // memberByIndex to answer.
    return member->setValue(structure->getStructureValue()->memberByIndex(index->getIntValue()));
}
