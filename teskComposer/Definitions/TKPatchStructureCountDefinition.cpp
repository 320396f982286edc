/*
 * Fills and returns the record that pairs the node "QCStructureCount" with TKPatchStructureCount,
 * translating one structure input and one count output.
 */
#include "Definitions/PatchDefinition.h"
#include "Patches/Structure/TKPatchStructureCount.h"

PatchDefinition TKPatchStructureCountDefinition()
{
    using P = TKPatchStructureCount;
    PatchDefinition definition;
    definition.tkPatchClass = &P::staticPatchClass();
    definition.qcIdentifier = QStringLiteral("QCStructureCount");
    definition.qcInputPortTranslations = {{QStringLiteral("inputStructure"), P::StructureInputPortKey}};
    definition.qcOutputPortTranslations = {{QStringLiteral("outputCount"), P::CountOutputPortKey}};
    return definition;
}
