#include "Definitions/PatchDefinition.h"
#include "Patches/Structure/TKPatchStructureKeyAtIndex.h"

// One of three records of "QCStructureMember": the importer picks the class by the node's
// "identifier"; here "outputMember" is the key.
PatchDefinition TKPatchStructureKeyAtIndexDefinition()
{
    using P = TKPatchStructureKeyAtIndex;
    PatchDefinition definition;
    definition.tkPatchClass = &P::staticPatchClass();
    definition.qcIdentifier = QStringLiteral("QCStructureMember");
    definition.qcInputPortTranslations = {
        {QStringLiteral("inputStructure"), P::StructureInputPortKey},
        {QStringLiteral("inputKeyIndex"), P::IndexInputPortKey},
    };
    definition.qcOutputPortTranslations = {{QStringLiteral("outputMember"), P::KeyOutputPortKey}};
    return definition;
}
