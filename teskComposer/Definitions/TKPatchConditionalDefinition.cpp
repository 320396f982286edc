/*
 * Builds the record that maps QCConditional to TKPatchConditional: two values, a test and a
 * tolerance go in, one result comes out.
 */
#include "Definitions/PatchDefinition.h"
#include "Patches/Numeric/TKPatchConditional.h"

PatchDefinition TKPatchConditionalDefinition()
{
    using P = TKPatchConditional;
    PatchDefinition definition;
    definition.tkPatchClass = &P::staticPatchClass();
    definition.qcIdentifier = QStringLiteral("QCConditional");
    // inputTest selects the comparison and so goes to the condition port, not to a value port.
    definition.qcInputPortTranslations = {
        {QStringLiteral("inputValue1"), P::FirstValueInputPortKey},
        {QStringLiteral("inputValue2"), P::SecondValueInputPortKey},
        {QStringLiteral("inputTest"), P::ConditionInputPortKey},
        {QStringLiteral("inputTolerance"), P::ToleranceInputPortKey},
    };
    definition.qcOutputPortTranslations = {{QStringLiteral("outputResult"), P::ResultOutputPortKey}};
    return definition;
}
