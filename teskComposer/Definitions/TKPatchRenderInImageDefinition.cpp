/*
 * Pairs TKPatchRenderInImage with QCRenderInImage, translating a render switch, the pixel size and
 * the mipmap setting into one image output.
 */
#include "Definitions/PatchDefinition.h"
#include "Patches/Render/TKPatchRenderInImage.h"

PatchDefinition TKPatchRenderInImageDefinition()
{
    using P = TKPatchRenderInImage;
    PatchDefinition definition;
    definition.tkPatchClass = &P::staticPatchClass();
    definition.qcIdentifier = QStringLiteral("QCRenderInImage");
    // Width and height lead to the pixel ports, so the size is given in pixels. No view is named
    // for this patch.
    definition.qcInputPortTranslations = {
        {QStringLiteral("inputRender"), P::RenderInputPortKey},
        {QStringLiteral("inputWidth"), P::PixelsWidthInputPortKey},
        {QStringLiteral("inputHeight"), P::PixelsHeightInputPortKey},
        {QStringLiteral("inputMipmaps"), P::MipmappingInputPortKey},
    };
    definition.qcOutputPortTranslations = {{QStringLiteral("outputImage"), P::ImageOutputPortKey}};
    return definition;
}
