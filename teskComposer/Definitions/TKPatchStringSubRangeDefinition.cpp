/*
 * Fills and returns the record that pairs the node "QCStringRange" with TKPatchStringSubRange. The
 * string, the index and the length are translated as inputs, and "outputString" goes to the result
 * key.
 */
#include "Definitions/PatchDefinition.h"
#include "Patches/String/TKPatchStringSubRange.h"

PatchDefinition TKPatchStringSubRangeDefinition()
{
    using P = TKPatchStringSubRange;
    PatchDefinition definition;
    definition.tkPatchClass = &P::staticPatchClass();
    definition.qcIdentifier = QStringLiteral("QCStringRange");
    definition.qcInputPortTranslations = {
        {QStringLiteral("inputString"), P::StringInputPortKey},
        {QStringLiteral("inputIndex"), P::IndexInputPortKey},
        {QStringLiteral("inputLength"), P::LengthInputPortKey},
    };
    definition.qcOutputPortTranslations = {{QStringLiteral("outputString"), P::ResultOutputPortKey}};
    return definition;
}
