/*
 * Fills and returns the record that pairs the node "QCTime" with TKPatchTime, translating only its
 * time output.
 */
#include "Definitions/PatchDefinition.h"
#include "Patches/Numeric/TKPatchTime.h"

PatchDefinition TKPatchTimeDefinition()
{
    using P = TKPatchTime;
    PatchDefinition definition;
    definition.tkPatchClass = &P::staticPatchClass();
    definition.qcIdentifier = QStringLiteral("QCTime");
    definition.qcOutputPortTranslations = {{QStringLiteral("outputTime"), P::TimeOutputPortKey}};
    return definition;
}
