/*
 * Builds the record that maps QCColorMixer to TKPatchColorMixer, two colours in and one colour
 * out.
 */
#include "Definitions/PatchDefinition.h"
#include "Patches/Color/TKPatchColorMixer.h"

PatchDefinition TKPatchColorMixerDefinition()
{
    using P = TKPatchColorMixer;
    PatchDefinition definition;
    definition.tkPatchClass = &P::staticPatchClass();
    definition.qcIdentifier = QStringLiteral("QCColorMixer");
    // inputInterpolation and inputMix are separate settings: the first goes to the interpolation
    // port, the second to the point at which the two colours are mixed.
    definition.qcInputPortTranslations = {
        {QStringLiteral("inputColor1"), P::FirstColorInputPortKey},
        {QStringLiteral("inputColor2"), P::SecondColorInputPortKey},
        {QStringLiteral("inputInterpolation"), P::InterpolationInputPortKey},
        {QStringLiteral("inputMix"), P::MixingPointInputPortKey},
    };
    definition.qcOutputPortTranslations = {{QStringLiteral("outputColor"), P::ResultOutputPortKey}};
    return definition;
}
