/*
 * Builds the record that maps a Quartz Composer colour splitter to TKPatchColorToHSLA, one colour
 * in and four components out.
 */
#include "Definitions/PatchDefinition.h"
#include "Patches/Color/TKPatchColorToHSLA.h"

// Shares "QCColorToComponents" with the RGBA record; here the positional outputs are hue,
// saturation and luminance.
PatchDefinition TKPatchColorToHSLADefinition()
{
    using P = TKPatchColorToHSLA;
    PatchDefinition definition;
    definition.tkPatchClass = &P::staticPatchClass();
    definition.qcIdentifier = QStringLiteral("QCColorToComponents");
    definition.qcInputPortTranslations = {{QStringLiteral("inputColor"), P::ColorInputPortKey}};
    // The numbered keys carry no meaning of their own, so their order matters: output1 is hue here
    // but red in the RGBA record.
    definition.qcOutputPortTranslations = {
        {QStringLiteral("output1"), P::HueOutputPortKey},
        {QStringLiteral("output2"), P::SaturationOutputPortKey},
        {QStringLiteral("output3"), P::LuminanceOutputPortKey},
        {QStringLiteral("outputAlpha"), P::AlphaOutputPortKey},
    };
    return definition;
}
