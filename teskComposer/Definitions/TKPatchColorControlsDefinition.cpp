/*
 * Builds the record for TKPatchColorControls, renaming the image input, its three adjustments and
 * the resulting image.
 */
#include "Definitions/PatchDefinition.h"
#include "Patches/Image/TKPatchColorControls.h"

PatchDefinition TKPatchColorControlsDefinition()
{
    using P = TKPatchColorControls;
    PatchDefinition definition;
    definition.tkPatchClass = &P::staticPatchClass();
    // The colour invert, crop, blur and Core Image filter records carry this same identifier, so
    // it does not single out this patch.
    definition.qcIdentifier = QStringLiteral("QCImageFilter");
    definition.qcInputPortTranslations = {
        {QStringLiteral("inputImage"), P::ImageInputPortKey},
        {QStringLiteral("inputSaturation"), P::SaturationInputPortKey},
        {QStringLiteral("inputBrightness"), P::BrightnessInputPortKey},
        {QStringLiteral("inputContrast"), P::ContrastInputPortKey},
    };
    definition.qcOutputPortTranslations = {{QStringLiteral("outputImage"), P::ImageOutputPortKey}};
    return definition;
}
