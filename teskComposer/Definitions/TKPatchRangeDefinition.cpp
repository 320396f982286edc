/*
 * Pairs TKPatchRange with QCRangeValue, translating a value and its bounds into two results.
 */
#include "Definitions/PatchDefinition.h"
#include "Patches/Numeric/TKPatchRange.h"

PatchDefinition TKPatchRangeDefinition()
{
    using P = TKPatchRange;
    PatchDefinition definition;
    definition.tkPatchClass = &P::staticPatchClass();
    definition.qcIdentifier = QStringLiteral("QCRangeValue");
    definition.qcInputPortTranslations = {
        {QStringLiteral("inputValue"), P::ValueInputPortKey},
        {QStringLiteral("inputMin"), P::RangeMinInputPortKey},
        {QStringLiteral("inputMax"), P::RangeMaxInputPortKey},
    };
    // The same input feeds two treatments of the range: outputClip leads to the clipped value and
    // outputRoll to the one that rolls over.
    definition.qcOutputPortTranslations = {
        {QStringLiteral("outputClip"), P::ClippedValueOutputPortKey},
        {QStringLiteral("outputRoll"), P::RolledOverValueOutputPortKey},
    };
    return definition;
}
