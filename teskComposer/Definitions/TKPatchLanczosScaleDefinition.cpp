/*
 * Pairs TKPatchLanczosScale with the Quartz Composer class QCImageFilter, translating an image, a
 * scale and an aspect ratio into one image output.
 */
#include "Definitions/PatchDefinition.h"
#include "Patches/Image/TKPatchLanczosScale.h"

PatchDefinition TKPatchLanczosScaleDefinition()
{
    using P = TKPatchLanczosScale;
    PatchDefinition definition;
    definition.tkPatchClass = &P::staticPatchClass();
    // This class name says nothing of scaling; the scale and aspect ratio keys below do.
    definition.qcIdentifier = QStringLiteral("QCImageFilter");
    definition.qcInputPortTranslations = {
        {QStringLiteral("inputImage"), P::ImageInputPortKey},
        {QStringLiteral("inputScale"), P::ScaleInputPortKey},
        {QStringLiteral("inputAspectRatio"), P::AspectRatioInputPortKey},
    };
    definition.qcOutputPortTranslations = {{QStringLiteral("outputImage"), P::ImageOutputPortKey}};
    return definition;
}
