/*
 * Fills and returns the record for "QCStructureMember" whose class looks a member up by index. The
 * identifier is shared with other records, and "inputIndex" is the port name that sets this one
 * apart.
 */
#include "Definitions/PatchDefinition.h"
#include "Patches/Structure/TKPatchStructureIndexMember.h"

PatchDefinition TKPatchStructureIndexMemberDefinition()
{
    using P = TKPatchStructureIndexMember;
    PatchDefinition definition;
    definition.tkPatchClass = &P::staticPatchClass();
    definition.qcIdentifier = QStringLiteral("QCStructureMember");
    definition.qcInputPortTranslations = {
        {QStringLiteral("inputStructure"), P::StructureInputPortKey},
        {QStringLiteral("inputIndex"), P::IndexInputPortKey},
    };
    definition.qcOutputPortTranslations = {{QStringLiteral("outputMember"), P::MemberOutputPortKey}};
    return definition;
}
