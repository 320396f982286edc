/*
 * Fills and returns the record that pairs the node "QCRoundValue" with TKPatchRoundValue. One
 * input is translated, and the rounded, floored and ceiled results each go to an output key of
 * their own.
 */
#include "Definitions/PatchDefinition.h"
#include "Patches/Numeric/TKPatchRoundValue.h"

PatchDefinition TKPatchRoundValueDefinition()
{
    using P = TKPatchRoundValue;
    PatchDefinition definition;
    definition.tkPatchClass = &P::staticPatchClass();
    definition.qcIdentifier = QStringLiteral("QCRoundValue");
    definition.qcInputPortTranslations = {{QStringLiteral("inputValue"), P::ValueInputPortKey}};
    definition.qcOutputPortTranslations = {
        {QStringLiteral("outputRound"), P::RoundedValueOutputPortKey},
        {QStringLiteral("outputFloor"), P::FlooredValueOutputPortKey},
        {QStringLiteral("outputCeil"), P::CeiledValueOutputPortKey},
    };
    return definition;
}
