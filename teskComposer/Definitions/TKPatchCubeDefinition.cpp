/*
 * Builds the record that maps QCCube to TKPatchCube. The input table covers placement, size, an
 * image and a colour for each of the six faces, and the render settings; no output table and no
 * inspector view are set.
 */
#include "Definitions/PatchDefinition.h"
#include "Patches/Geometry/TKPatchCube.h"

PatchDefinition TKPatchCubeDefinition()
{
    using P = TKPatchCube;
    PatchDefinition definition;
    definition.tkPatchClass = &P::staticPatchClass();
    definition.qcIdentifier = QStringLiteral("QCCube");
    // Each face takes two entries, so the six faces make 12 of the 24 rows. The Quartz Composer
    // key puts the face last, as in inputImageFront, while the patch constant puts it first, as in
    // FrontImageInputPortKey; check both halves when editing a row, since a swapped face would
    // still compile. inputRX, inputRY and inputRZ are rotations, and inputZBuffer becomes the
    // depth testing port.
    definition.qcInputPortTranslations = {
        {QStringLiteral("inputX"), P::XPositionInputPortKey},
        {QStringLiteral("inputY"), P::YPositionInputPortKey},
        {QStringLiteral("inputZ"), P::ZPositionInputPortKey},
        {QStringLiteral("inputRX"), P::XRotationInputPortKey},
        {QStringLiteral("inputRY"), P::YRotationInputPortKey},
        {QStringLiteral("inputRZ"), P::ZRotationInputPortKey},
        {QStringLiteral("inputWidth"), P::WidthInputPortKey},
        {QStringLiteral("inputHeight"), P::HeightInputPortKey},
        {QStringLiteral("inputDepth"), P::DepthInputPortKey},
        {QStringLiteral("inputImageFront"), P::FrontImageInputPortKey},
        {QStringLiteral("inputColorFront"), P::FrontColorInputPortKey},
        {QStringLiteral("inputImageLeft"), P::LeftImageInputPortKey},
        {QStringLiteral("inputColorLeft"), P::LeftColorInputPortKey},
        {QStringLiteral("inputImageRight"), P::RightImageInputPortKey},
        {QStringLiteral("inputColorRight"), P::RightColorInputPortKey},
        {QStringLiteral("inputImageTop"), P::TopImageInputPortKey},
        {QStringLiteral("inputColorTop"), P::TopColorInputPortKey},
        {QStringLiteral("inputImageBottom"), P::BottomImageInputPortKey},
        {QStringLiteral("inputColorBottom"), P::BottomColorInputPortKey},
        {QStringLiteral("inputImageBack"), P::BackImageInputPortKey},
        {QStringLiteral("inputColorBack"), P::BackColorInputPortKey},
        {QStringLiteral("inputBlending"), P::BlendingInputPortKey},
        {QStringLiteral("inputCulling"), P::FaceCullingInputPortKey},
        {QStringLiteral("inputZBuffer"), P::DepthTestingInputPortKey},
    };
    return definition;
}
