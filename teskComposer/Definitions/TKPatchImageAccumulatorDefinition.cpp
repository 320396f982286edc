/*
 * Builds the definition that ties TKPatchImageAccumulator to the Quartz Composer class
 * QCImageAccumulator. In both translation tables the Quartz Composer port key stands on the left
 * and the key this patch uses for that port on the right.
 */
#include "Definitions/PatchDefinition.h"
#include "Patches/Image/TKPatchImageAccumulator.h"

PatchDefinition TKPatchImageAccumulatorDefinition()
{
    using P = TKPatchImageAccumulator;
    PatchDefinition definition;
    definition.tkPatchClass = &P::staticPatchClass();
    definition.qcIdentifier = QStringLiteral("QCImageAccumulator");
    // The "Dirty" keys lead to the area ports. Their sizes are named by axis there, so width pairs
    // with AreaSizeX and height with AreaSizeY.
    definition.qcInputPortTranslations = {
        {QStringLiteral("inputWidth"), P::PixelsWidthInputPortKey},
        {QStringLiteral("inputHeight"), P::PixelsHeightInputPortKey},
        {QStringLiteral("inputAccumulate"), P::ReplaceContentInputPortKey},
        {QStringLiteral("inputImage"), P::ImageInputPortKey},
        {QStringLiteral("inputDirtyOriginX"), P::AreaOriginXInputPortKey},
        {QStringLiteral("inputDirtyOriginY"), P::AreaOriginYInputPortKey},
        {QStringLiteral("inputDirtyWidth"), P::AreaSizeXInputPortKey},
        {QStringLiteral("inputDirtyHeight"), P::AreaSizeYInputPortKey},
    };
    definition.qcOutputPortTranslations = {{QStringLiteral("outputImage"), P::ImageOutputPortKey}};
    return definition;
}
