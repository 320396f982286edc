/*
 * Fills and returns the record that pairs the node "QCStringCase" with TKPatchStringCase. The
 * output named "outputString" goes to the patch's result key, not to a string key.
 */
#include "Definitions/PatchDefinition.h"
#include "Patches/String/TKPatchStringCase.h"

PatchDefinition TKPatchStringCaseDefinition()
{
    using P = TKPatchStringCase;
    PatchDefinition definition;
    definition.tkPatchClass = &P::staticPatchClass();
    definition.qcIdentifier = QStringLiteral("QCStringCase");
    definition.qcInputPortTranslations = {
        {QStringLiteral("inputString"), P::StringInputPortKey},
        {QStringLiteral("inputMode"), P::ModeInputPortKey},
    };
    definition.qcOutputPortTranslations = {{QStringLiteral("outputString"), P::ResultOutputPortKey}};
    return definition;
}
