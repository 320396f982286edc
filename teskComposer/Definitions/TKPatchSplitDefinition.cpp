/*
 * Fills and returns the record that pairs the node "/split" with TKPatchSplit. The port names here
 * have no "input" or "output" prefix, and "Lower_Value" and "Upper_Value" need their underscores,
 * since string keys match exactly.
 */
#include "Definitions/PatchDefinition.h"
#include "Patches/Numeric/TKPatchSplit.h"

PatchDefinition TKPatchSplitDefinition()
{
    using P = TKPatchSplit;
    PatchDefinition definition;
    definition.tkPatchClass = &P::staticPatchClass();
    definition.qcIdentifier = QStringLiteral("/split");
    definition.qcInputPortTranslations = {
        {QStringLiteral("Value"), P::ValueInputPortKey},
        {QStringLiteral("Factor"), P::FactorInputPortKey},
        {QStringLiteral("Offset"), P::OffsetInputPortKey},
    };
    definition.qcOutputPortTranslations = {
        {QStringLiteral("Lower_Value"), P::LowerValueOutputPortKey},
        {QStringLiteral("Upper_Value"), P::UpperValueOutputPortKey},
    };
    return definition;
}
