/*
 * Fills and returns the record that pairs the node "Set Structure Member" with
 * TKPatchStructureSetKeyMember. A structure, a key path and a value go in, and a structure comes
 * out under a separate output key.
 */
#include "Definitions/PatchDefinition.h"
#include "Patches/Structure/TKPatchStructureSetKeyMember.h"

PatchDefinition TKPatchStructureSetKeyMemberDefinition()
{
    using P = TKPatchStructureSetKeyMember;
    PatchDefinition definition;
    definition.tkPatchClass = &P::staticPatchClass();
    definition.qcIdentifier = QStringLiteral("Set Structure Member");
    definition.qcInputPortTranslations = {
        {QStringLiteral("inputStructure"), P::StructureInputPortKey},
        {QStringLiteral("inputKeypath"), P::KeypathInputPortKey},
        {QStringLiteral("inputValue"), P::ValueInputPortKey},
    };
    definition.qcOutputPortTranslations = {{QStringLiteral("outputStructure"), P::StructureOutputPortKey}};
    return definition;
}
