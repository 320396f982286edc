/*
 * Builds the record that maps QCGrid to TKPatchGrid, covering placement, size, resolution and
 * render settings. No output table and no inspector view are set.
 */
#include "Definitions/PatchDefinition.h"
#include "Patches/Render/TKPatchGrid.h"

PatchDefinition TKPatchGridDefinition()
{
    using P = TKPatchGrid;
    PatchDefinition definition;
    definition.tkPatchClass = &P::staticPatchClass();
    definition.qcIdentifier = QStringLiteral("QCGrid");
    // The height resolution is the vertical one and the width resolution the horizontal one, and
    // they are listed in that order, the reverse of the width and height rows above them. As with
    // the cube, inputZBuffer goes to depth testing.
    definition.qcInputPortTranslations = {
        {QStringLiteral("inputX"), P::XPositionInputPortKey},
        {QStringLiteral("inputY"), P::YPositionInputPortKey},
        {QStringLiteral("inputZ"), P::ZPositionInputPortKey},
        {QStringLiteral("inputRX"), P::XRotationInputPortKey},
        {QStringLiteral("inputRY"), P::YRotationInputPortKey},
        {QStringLiteral("inputRZ"), P::ZRotationInputPortKey},
        {QStringLiteral("inputWidth"), P::WidthInputPortKey},
        {QStringLiteral("inputHeight"), P::HeightInputPortKey},
        {QStringLiteral("inputHeightResolution"), P::VerticalResolutionInputPortKey},
        {QStringLiteral("inputWidthResolution"), P::HorizontalResolutionInputPortKey},
        {QStringLiteral("inputBlending"), P::BlendingInputPortKey},
        {QStringLiteral("inputCulling"), P::FaceCullingInputPortKey},
        {QStringLiteral("inputZBuffer"), P::DepthTestingInputPortKey},
    };
    return definition;
}
