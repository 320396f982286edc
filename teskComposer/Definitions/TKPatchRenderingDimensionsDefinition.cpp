/*
 * Ties the Quartz Composer node "QCScreenInfo" to TKPatchRenderingDimensions by filling one
 * PatchDefinition and returning it. Only output ports are translated here; the input table is left
 * untouched.
 */
#include "Definitions/PatchDefinition.h"
#include "Patches/Render/TKPatchRenderingDimensions.h"

PatchDefinition TKPatchRenderingDimensionsDefinition()
{
    using P = TKPatchRenderingDimensions;
    PatchDefinition definition;
    // The record keeps the address, so the class object must outlive it.
    definition.tkPatchClass = &P::staticPatchClass();
    definition.qcIdentifier = QStringLiteral("QCScreenInfo");
    definition.qcOutputPortTranslations = {
        {QStringLiteral("outputWidth"), P::WidthOutputPortKey},
        {QStringLiteral("outputHeight"), P::HeightOutputPortKey},
        {QStringLiteral("outputPixelsWide"), P::PixelsWidthOutputPortKey},
        {QStringLiteral("outputPixelsHigh"), P::PixelsHeightOutputPortKey},
        {QStringLiteral("outputRatio"), P::AspectRatioOutputPortKey},
        {QStringLiteral("outputResolution"), P::ResolutionOutputPortKey},
    };
    return definition;
}
