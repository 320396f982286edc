/*
 * Builds the record that maps QCColorTransform to TKPatchColorTransformation, which takes a colour
 * with four component inputs and gives a colour back.
 */
#include "Definitions/PatchDefinition.h"
#include "Patches/Color/TKPatchColorTransformation.h"

PatchDefinition TKPatchColorTransformationDefinition()
{
    using P = TKPatchColorTransformation;
    PatchDefinition definition;
    definition.tkPatchClass = &P::staticPatchClass();
    definition.qcIdentifier = QStringLiteral("QCColorTransform");
    // input1, input2 and input3 are positional, so they must stay in the order hue, saturation,
    // luminance.
    definition.qcInputPortTranslations = {
        {QStringLiteral("inputColor"), P::ColorInputPortKey},
        {QStringLiteral("input1"), P::HueInputPortKey},
        {QStringLiteral("input2"), P::SaturationInputPortKey},
        {QStringLiteral("input3"), P::LuminanceInputPortKey},
        {QStringLiteral("inputAlpha"), P::AlphaInputPortKey},
    };
    definition.qcOutputPortTranslations = {{QStringLiteral("outputColor"), P::ColorOutputPortKey}};
    return definition;
}
