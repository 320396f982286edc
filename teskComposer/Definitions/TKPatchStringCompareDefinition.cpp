/*
 * Fills and returns the record that pairs the node "QCStringCompare" with TKPatchStringCompare.
 * The two strings keep their numbers: "inputString1" goes to String1InputPortKey and
 * "inputString2" to String2InputPortKey.
 */
#include "Definitions/PatchDefinition.h"
#include "Patches/String/TKPatchStringCompare.h"

PatchDefinition TKPatchStringCompareDefinition()
{
    using P = TKPatchStringCompare;
    PatchDefinition definition;
    definition.tkPatchClass = &P::staticPatchClass();
    definition.qcIdentifier = QStringLiteral("QCStringCompare");
    definition.qcInputPortTranslations = {
        {QStringLiteral("inputString1"), P::String1InputPortKey},
        {QStringLiteral("inputString2"), P::String2InputPortKey},
    };
    definition.qcOutputPortTranslations = {{QStringLiteral("outputResult"), P::ResultOutputPortKey}};
    return definition;
}
