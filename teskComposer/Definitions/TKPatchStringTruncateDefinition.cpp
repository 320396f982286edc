/*
 * Fills and returns the record that pairs the node "QCStringTruncate" with TKPatchStringTruncate.
 */
#include "Definitions/PatchDefinition.h"
#include "Patches/String/TKPatchStringTruncate.h"

PatchDefinition TKPatchStringTruncateDefinition()
{
    using P = TKPatchStringTruncate;
    PatchDefinition definition;
    definition.tkPatchClass = &P::staticPatchClass();
    definition.qcIdentifier = QStringLiteral("QCStringTruncate");
    // Some names differ between the two sides: "inputMax" leads to the maximum length key and
    // "inputMode" to the units key, while the direction has a key of its own.
    definition.qcInputPortTranslations = {
        {QStringLiteral("inputString"), P::StringInputPortKey},
        {QStringLiteral("inputToken"), P::TokenInputPortKey},
        {QStringLiteral("inputMax"), P::MaximumLengthInputPortKey},
        {QStringLiteral("inputDirection"), P::DirectionInputPortKey},
        {QStringLiteral("inputMode"), P::UnitsInputPortKey},
    };
    definition.qcOutputPortTranslations = {{QStringLiteral("outputString"), P::StringOutputPortKey}};
    return definition;
}
