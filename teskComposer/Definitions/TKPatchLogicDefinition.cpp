/*
 * Pairs TKPatchLogic with QCLogic, translating two operands and an operation into one result.
 */
#include "Definitions/PatchDefinition.h"
#include "Patches/Numeric/TKPatchLogic.h"

PatchDefinition TKPatchLogicDefinition()
{
    using P = TKPatchLogic;
    PatchDefinition definition;
    definition.tkPatchClass = &P::staticPatchClass();
    definition.qcIdentifier = QStringLiteral("QCLogic");
    // The operands keep their numbers, 1 to 1 and 2 to 2, which matters for an operation whose
    // result depends on their order.
    definition.qcInputPortTranslations = {
        {QStringLiteral("inputValue1"), P::Value1InputPortKey},
        {QStringLiteral("inputValue2"), P::Value2InputPortKey},
        {QStringLiteral("inputOperation"), P::OperationInputPortKey},
    };
    definition.qcOutputPortTranslations = {{QStringLiteral("outputResult"), P::ResultOutputPortKey}};
    return definition;
}
