/*
 * Builds the record that turns a QCBillboard into a TKPatchBillboard, with a key table for its
 * inputs and a dedicated inspector view. No output table is filled in.
 */
#include "Definitions/PatchDefinition.h"
#include "Inspectors/TKBillboardInspectorView.h"
#include "Patches/Render/TKPatchBillboard.h"

PatchDefinition TKPatchBillboardDefinition()
{
    using P = TKPatchBillboard;
    PatchDefinition definition;
    definition.tkPatchClass = &P::staticPatchClass();
    definition.qcIdentifier = QStringLiteral("QCBillboard");
    // Several Quartz Composer keys can share one target, so this table cannot be inverted one to
    // one: inputWidth and inputHeight name the same ports that inputScale lists as its two
    // candidates, joined by '|' in a single string.
    definition.qcInputPortTranslations = {
        {QStringLiteral("inputImage"), P::ImageInputPortKey},
        {QStringLiteral("inputMask"), P::MaskInputPortKey},
        {QStringLiteral("inputX"), P::XPositionInputPortKey},
        {QStringLiteral("inputY"), P::YPositionInputPortKey},
        {QStringLiteral("inputRotation"), P::RotationInputPortKey},
        {QStringLiteral("inputBlending"), P::BlendingInputPortKey},
        {QStringLiteral("inputPixelAligned"), P::PixelAlignedInputPortKey},
        {QStringLiteral("inputColor"), P::ColorInputPortKey},
        {QStringLiteral("inputWidth"), P::WidthInputPortKey},
        {QStringLiteral("inputHeight"), P::HeightInputPortKey},
        // The scale goes to whichever of the two the size mode gives the billboard, height first.
        {QStringLiteral("inputScale"), P::HeightInputPortKey + QLatin1Char('|') + P::WidthInputPortKey},
    };
    definition.patchInspectorView = patchViewFactory<P, TKBillboardInspectorView>();
    return definition;
}
