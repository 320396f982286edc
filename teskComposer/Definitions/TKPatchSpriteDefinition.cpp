/*
 * Fills and returns the record that pairs the node "QCSprite" with TKPatchSprite and attaches its
 * inspector view. Position, rotation, size, images and drawing options are all translated as
 * inputs; no output port is translated.
 */
#include "Definitions/PatchDefinition.h"
#include "Inspectors/TKPatchSpriteInspectorView.h"
#include "Patches/Geometry/TKPatchSprite.h"

PatchDefinition TKPatchSpriteDefinition()
{
    using P = TKPatchSprite;
    PatchDefinition definition;
    definition.tkPatchClass = &P::staticPatchClass();
    definition.qcIdentifier = QStringLiteral("QCSprite");
    // Names without an axis letter are easy to mix up: "inputMask" and "inputImage" lead to two
    // different image keys, and "inputZ" is a position while "inputZBuffer" leads to the depth
    // testing key.
    definition.qcInputPortTranslations = {
        {QStringLiteral("inputX"), P::XPositionInputPortKey},
        {QStringLiteral("inputY"), P::YPositionInputPortKey},
        {QStringLiteral("inputZ"), P::ZPositionInputPortKey},
        {QStringLiteral("inputRX"), P::XRotationInputPortKey},
        {QStringLiteral("inputRY"), P::YRotationInputPortKey},
        {QStringLiteral("inputRZ"), P::ZRotationInputPortKey},
        {QStringLiteral("inputWidth"), P::WidthInputPortKey},
        {QStringLiteral("inputHeight"), P::HeightInputPortKey},
        {QStringLiteral("inputMask"), P::MaskImageInputPortKey},
        {QStringLiteral("inputImage"), P::ImageInputPortKey},
        {QStringLiteral("inputColor"), P::ColorInputPortKey},
        {QStringLiteral("inputBlending"), P::BlendingInputPortKey},
        {QStringLiteral("inputCulling"), P::FaceCullingInputPortKey},
        {QStringLiteral("inputZBuffer"), P::DepthTestingInputPortKey},
    };
    definition.patchInspectorView = patchViewFactory<P, TKPatchSpriteInspectorView>();
    return definition;
}
