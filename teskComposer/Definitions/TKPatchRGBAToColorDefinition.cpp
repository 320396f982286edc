/*
 * Pairs TKPatchRGBAToColor with QCColorFromComponents, joining four component inputs into one
 * colour output.
 */
#include "Definitions/PatchDefinition.h"
#include "Patches/Color/TKPatchRGBAToColor.h"

PatchDefinition TKPatchRGBAToColorDefinition()
{
    using P = TKPatchRGBAToColor;
    PatchDefinition definition;
    definition.tkPatchClass = &P::staticPatchClass();
    definition.qcIdentifier = QStringLiteral("QCColorFromComponents");
    // The first three components have only numbers in Quartz Composer, so their order here decides
    // the colour: 1 is red, 2 green and 3 blue.
    definition.qcInputPortTranslations = {
        {QStringLiteral("input1"), P::RedInputPortKey},
        {QStringLiteral("input2"), P::GreenInputPortKey},
        {QStringLiteral("input3"), P::BlueInputPortKey},
        {QStringLiteral("inputAlpha"), P::AlphaInputPortKey},
    };
    definition.qcOutputPortTranslations = {{QStringLiteral("outputColor"), P::ColorOutputPortKey}};
    return definition;
}
