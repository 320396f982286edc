/*
 * Looks up a structure's member by the text on the key port and passes it to a generic output
 * port. A shared table describes the two inputs, and the add methods bind the ports that execute
 * reads. Nothing is remembered between runs, so each result depends on the current inputs alone.
 */
#include "TKPatchStructureKeyMember.h"

#include "TKPortAttributes.h"
#include "TKPortGeneric.h"
#include "TKPortString.h"
#include "TKPortStructure.h"

namespace {

using C = TKCompositionConstants;

const TKPortAttributeTables& structureKeyMemberInputTables()
{
    static const TKPortAttributeTables tables{
        TKPortAttributes(TKPatchStructureKeyMember::StructureInputPortKey, C::TKPortTypeStructure),
        TKPortAttributes(TKPatchStructureKeyMember::KeyInputPortKey, C::TKPortTypeString).defaultValue(QString(QLatin1String(""))),
    };
    return tables;
}

} // namespace

std::optional<QStringList> TKPatchStructureKeyMember::sortedPropertyInputPortKeys() const
{
    return structureKeyMemberInputTables().keys();
}

TKDictionaryPtr TKPatchStructureKeyMember::inputPortAttributes(const QString& key) const
{
    return structureKeyMemberInputTables().find(key);
}

TKDictionaryPtr TKPatchStructureKeyMember::outputPortAttributes(const QString& key) const
{
    // The type is generic whatever the key, because the kind of the member is known only once it
    // is found.
    return TKPortAttributes(key, C::TKPortTypeGeneric);
}

void TKPatchStructureKeyMember::addInputPort(const TKPortPtr& port)
{
    TKPatch::addInputPort(port);
    bindPort(port, StructureInputPortKey, m_structureInputPort);
    bindPort(port, KeyInputPortKey, m_keyInputPort);
}

void TKPatchStructureKeyMember::addOutputPort(const TKPortPtr& port)
{
    TKPatch::addOutputPort(port);
    bindPort(port, MemberOutputPortKey, m_memberOutputPort);
}

bool TKPatchStructureKeyMember::execute(double, int64_t, const TKFrameArguments&)
{
    const TKPortStructure* structure = m_structureInputPort.get();
    const TKPortString* key = m_keyInputPort.get();
    TKPortGeneric* member = m_memberOutputPort.get();
    if (!structure || !key || !member)
        return false;
    // The text goes on untrimmed and unparsed; reading it as a name or as a position is up to the
    // structure.
    return member->setValue(structure->getStructureValue()->memberByKey(key->getStringValue()));
}
