/*
 * Builds the record for TKPatchColorInvert, an image filter that has nothing to translate but the
 * image going in and the image coming out.
 */
#include "Definitions/PatchDefinition.h"
#include "Patches/Image/TKPatchColorInvert.h"

PatchDefinition TKPatchColorInvertDefinition()
{
    using P = TKPatchColorInvert;
    PatchDefinition definition;
    definition.tkPatchClass = &P::staticPatchClass();
    definition.qcIdentifier = QStringLiteral("QCImageFilter");
    definition.qcInputPortTranslations = {{QStringLiteral("inputImage"), P::ImageInputPortKey}};
    definition.qcOutputPortTranslations = {{QStringLiteral("outputImage"), P::ImageOutputPortKey}};
    return definition;
}
