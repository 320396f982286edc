/*
 * Fills and returns the record that pairs the node "QCSystemTime" with TKPatchSystemTime,
 * translating only its time output.
 */
#include "Definitions/PatchDefinition.h"
#include "Patches/Numeric/TKPatchSystemTime.h"

PatchDefinition TKPatchSystemTimeDefinition()
{
    using P = TKPatchSystemTime;
    PatchDefinition definition;
    definition.tkPatchClass = &P::staticPatchClass();
    definition.qcIdentifier = QStringLiteral("QCSystemTime");
    definition.qcOutputPortTranslations = {{QStringLiteral("outputTime"), P::TimeOutputPortKey}};
    return definition;
}
