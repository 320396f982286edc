#include "Definitions/PatchDefinition.h"
#include "Patches/Color/TKPatchHSLAToColor.h"

// Shares "QCColorFromComponents" with the RGB record: the importer picks the class by the node's
// "identifier"; here the positional inputs are hue, saturation and luminance.
PatchDefinition TKPatchHSLAToColorDefinition()
{
    using P = TKPatchHSLAToColor;
    PatchDefinition definition;
    definition.tkPatchClass = &P::staticPatchClass();
    definition.qcIdentifier = QStringLiteral("QCColorFromComponents");
    definition.qcInputPortTranslations = {
        {QStringLiteral("input1"), P::HueInputPortKey},
        {QStringLiteral("input2"), P::SaturationInputPortKey},
        {QStringLiteral("input3"), P::LuminanceInputPortKey},
        {QStringLiteral("inputAlpha"), P::AlphaInputPortKey},
    };
    definition.qcOutputPortTranslations = {{QStringLiteral("outputColor"), P::ColorOutputPortKey}};
    return definition;
}
