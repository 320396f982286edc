/*
 * Builds the record for TKPatchCrop, which takes an image and a rectangle and gives an image.
 */
#include "Definitions/PatchDefinition.h"
#include "Patches/Image/TKPatchCrop.h"

PatchDefinition TKPatchCropDefinition()
{
    using P = TKPatchCrop;
    PatchDefinition definition;
    definition.tkPatchClass = &P::staticPatchClass();
    definition.qcIdentifier = QStringLiteral("QCImageFilter");
    // The rectangle arrives as one vector split by component, Z being the width and W the height:
    // 10, 20, 300, 200 means X 10, Y 20, width 300, height 200.
    definition.qcInputPortTranslations = {
        {QStringLiteral("inputImage"), P::ImageInputPortKey},
        {QStringLiteral("inputRectangle_X"), P::CropXInputPortKey},
        {QStringLiteral("inputRectangle_Y"), P::CropYInputPortKey},
        {QStringLiteral("inputRectangle_Z"), P::CropWidthInputPortKey},
        {QStringLiteral("inputRectangle_W"), P::CropHeightInputPortKey},
    };
    definition.qcOutputPortTranslations = {{QStringLiteral("outputImage"), P::ImageOutputPortKey}};
    return definition;
}
