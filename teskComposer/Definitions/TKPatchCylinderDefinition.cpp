/*
 * Builds the record that imports a QCQuadric as a TKPatchCylinder, mapping placement, surface and
 * render inputs and attaching the cylinder's inspector view. No output table is filled in.
 */
#include "Definitions/PatchDefinition.h"
#include "Inspectors/TKPrimitiveInspectorView.h"
#include "Patches/Geometry/TKPatchCylinder.h"

PatchDefinition TKPatchCylinderDefinition()
{
    using P = TKPatchCylinder;
    PatchDefinition definition;
    definition.tkPatchClass = &P::staticPatchClass();
    definition.qcIdentifier = QStringLiteral("QCQuadric");
    // One image and one colour serve the patch, unlike the cube with a pair for each face.
    // inputBase goes to the diameter port, so the value is taken as a full width and not as a
    // radius.
    definition.qcInputPortTranslations = {
        {QStringLiteral("inputX"), P::XPositionInputPortKey},
        {QStringLiteral("inputY"), P::YPositionInputPortKey},
        {QStringLiteral("inputZ"), P::ZPositionInputPortKey},
        {QStringLiteral("inputRX"), P::XRotationInputPortKey},
        {QStringLiteral("inputRY"), P::YRotationInputPortKey},
        {QStringLiteral("inputRZ"), P::ZRotationInputPortKey},
        {QStringLiteral("inputColor"), P::ColorInputPortKey},
        {QStringLiteral("inputImage"), P::ImageInputPortKey},
        {QStringLiteral("inputBlending"), P::BlendingInputPortKey},
        {QStringLiteral("inputZBuffer"), P::DepthTestingInputPortKey},
        {QStringLiteral("inputCulling"), P::FaceCullingInputPortKey},
        {QStringLiteral("inputBase"), P::DiameterInputPortKey},
    };
    definition.patchInspectorView = patchViewFactory<P, TKCylinderInspectorView>();
    return definition;
}
