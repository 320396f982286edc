/*
 * Fills and returns the record for "QCStructureMember" whose class takes a key. The identifier is
 * shared with other records, so it alone does not tell which class a node needs.
 */
#include "Definitions/PatchDefinition.h"
#include "Patches/Structure/TKPatchStructureKeyMember.h"

PatchDefinition TKPatchStructureKeyMemberDefinition()
{
    using P = TKPatchStructureKeyMember;
    PatchDefinition definition;
    definition.tkPatchClass = &P::staticPatchClass();
    definition.qcIdentifier = QStringLiteral("QCStructureMember");
    definition.qcInputPortTranslations = {
        {QStringLiteral("inputStructure"), P::StructureInputPortKey},
        {QStringLiteral("inputKey"), P::KeyInputPortKey},
    };
    definition.qcOutputPortTranslations = {{QStringLiteral("outputMember"), P::MemberOutputPortKey}};
    return definition;
}
