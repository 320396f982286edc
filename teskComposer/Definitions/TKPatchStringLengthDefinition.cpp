/*
 * Fills and returns the record that pairs the node "QCStringLength" with TKPatchStringLength,
 * translating one string input and one length output.
 */
#include "Definitions/PatchDefinition.h"
#include "Patches/String/TKPatchStringLength.h"

PatchDefinition TKPatchStringLengthDefinition()
{
    using P = TKPatchStringLength;
    PatchDefinition definition;
    definition.tkPatchClass = &P::staticPatchClass();
    definition.qcIdentifier = QStringLiteral("QCStringLength");
    definition.qcInputPortTranslations = {{QStringLiteral("inputString"), P::StringInputPortKey}};
    definition.qcOutputPortTranslations = {{QStringLiteral("outputLength"), P::LengthOutputPortKey}};
    return definition;
}
