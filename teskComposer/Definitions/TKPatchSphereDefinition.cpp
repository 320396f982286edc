/*
 * Fills and returns the record that pairs the node "QCSphere" with TKPatchSphere. Besides the
 * input ports it translates two stored settings and attaches an inspector view; no output port is
 * translated.
 */
#include "Definitions/PatchDefinition.h"
#include "Inspectors/TKPrimitiveInspectorView.h"
#include "Patches/Geometry/TKPatchSphere.h"

PatchDefinition TKPatchSphereDefinition()
{
    using P = TKPatchSphere;
    PatchDefinition definition;
    definition.tkPatchClass = &P::staticPatchClass();
    definition.qcIdentifier = QStringLiteral("QCSphere");
    // The table may map several node names to one key: "inputDiameter" and "inputScale" both lead
    // to DiameterInputPortKey, so a key cannot be turned back into a single node name.
    definition.qcInputPortTranslations = {
        {QStringLiteral("inputX"), P::XPositionInputPortKey},
        {QStringLiteral("inputY"), P::YPositionInputPortKey},
        {QStringLiteral("inputZ"), P::ZPositionInputPortKey},
        {QStringLiteral("inputRX"), P::XRotationInputPortKey},
        {QStringLiteral("inputRY"), P::YRotationInputPortKey},
        {QStringLiteral("inputRZ"), P::ZRotationInputPortKey},
        {QStringLiteral("inputDiameter"), P::DiameterInputPortKey},
        {QStringLiteral("inputScale"), P::DiameterInputPortKey},
        {QStringLiteral("inputImage"), P::ImageInputPortKey},
        {QStringLiteral("inputColor"), P::ColorInputPortKey},
        {QStringLiteral("inputBlending"), P::BlendingInputPortKey},
        {QStringLiteral("inputCulling"), P::FaceCullingInputPortKey},
        {QStringLiteral("inputZBuffer"), P::DepthTestingInputPortKey},
    };
    // This table runs the other way round from the port tables: the patch's settings key comes
    // first and the node's name second.
    definition.qcIvarTranslations = {
        {P::NumberOfSlicesSettingsKey, QStringLiteral("slices")},
        {P::NumberOfStacksSettingsKey, QStringLiteral("stacks")},
    };
    definition.patchInspectorView = patchViewFactory<P, TKSphereInspectorView>();
    return definition;
}
