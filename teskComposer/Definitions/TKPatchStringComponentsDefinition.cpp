/*
 * Fills and returns the record that pairs the node "QCStringComponents" with
 * TKPatchStringComponents. A string and its separator are translated as inputs, and the components
 * leave through one output port.
 */
#include "Definitions/PatchDefinition.h"
#include "Patches/String/TKPatchStringComponents.h"

PatchDefinition TKPatchStringComponentsDefinition()
{
    using P = TKPatchStringComponents;
    PatchDefinition definition;
    definition.tkPatchClass = &P::staticPatchClass();
    definition.qcIdentifier = QStringLiteral("QCStringComponents");
    definition.qcInputPortTranslations = {
        {QStringLiteral("inputString"), P::StringInputPortKey},
        {QStringLiteral("inputSeparator"), P::SeparatorInputPortKey},
    };
    definition.qcOutputPortTranslations = {{QStringLiteral("outputComponents"), P::ComponentsOutputPortKey}};
    return definition;
}
