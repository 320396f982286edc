/*
 * Pairs TKPatchImageDimensions with QCImageDimensions: one image goes in, and its measurements
 * come out through the second table.
 */
#include "Definitions/PatchDefinition.h"
#include "Patches/Image/TKPatchImageDimensions.h"

PatchDefinition TKPatchImageDimensionsDefinition()
{
    using P = TKPatchImageDimensions;
    PatchDefinition definition;
    definition.tkPatchClass = &P::staticPatchClass();
    definition.qcIdentifier = QStringLiteral("QCImageDimensions");
    definition.qcInputPortTranslations = {{QStringLiteral("inputImage"), P::ImageInputPortKey}};
    // Two pairs of sizes stay apart here: outputWidth and outputHeight take the plain keys, the
    // PixelsWide and PixelsHigh ones the pixel keys. Swapping the pairs would still compile.
    definition.qcOutputPortTranslations = {
        {QStringLiteral("outputWidth"), P::WidthOutputPortKey},
        {QStringLiteral("outputHeight"), P::HeightOutputPortKey},
        {QStringLiteral("outputPixelsWide"), P::PixelsWidthOutputPortKey},
        {QStringLiteral("outputPixelsHigh"), P::PixelsHeightOutputPortKey},
        {QStringLiteral("outputRatio"), P::AspectRatioOutputPortKey},
    };
    return definition;
}
