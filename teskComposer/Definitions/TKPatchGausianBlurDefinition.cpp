/*
 * Builds the record for TKPatchGausianBlur, an image filter.
 */
#include "Definitions/PatchDefinition.h"
#include "Patches/Image/TKPatchGausianBlur.h"

PatchDefinition TKPatchGausianBlurDefinition()
{
    using P = TKPatchGausianBlur;
    PatchDefinition definition;
    definition.tkPatchClass = &P::staticPatchClass();
    definition.qcIdentifier = QStringLiteral("QCImageFilter");
    // Only the image and the blur radius are translated on the way in, and the blurred image on
    // the way out.
    definition.qcInputPortTranslations = {
        {QStringLiteral("inputImage"), P::ImageInputPortKey},
        {QStringLiteral("inputRadius"), P::RadiusInputPortKey},
    };
    definition.qcOutputPortTranslations = {{QStringLiteral("outputImage"), P::ImageOutputPortKey}};
    return definition;
}
