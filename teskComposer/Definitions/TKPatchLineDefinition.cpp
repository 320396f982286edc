/*
 * Pairs TKPatchLine with QCLine and names its inspector view. Position and colour are translated
 * for each end of the line, then the settings that apply to the whole of it; no output table is
 * filled.
 */
#include "Definitions/PatchDefinition.h"
#include "Inspectors/TKPatchLineInspectorView.h"
#include "Patches/Geometry/TKPatchLine.h"

PatchDefinition TKPatchLineDefinition()
{
    using P = TKPatchLine;
    PatchDefinition definition;
    definition.tkPatchClass = &P::staticPatchClass();
    definition.qcIdentifier = QStringLiteral("QCLine");
    // The axis letter moves from the end of the name to the front, so inputStartX becomes
    // XStartPosition. The line width leads to the thickness port and inputZBuffer to depth
    // testing.
    definition.qcInputPortTranslations = {
        {QStringLiteral("inputStartX"), P::XStartPositionInputPortKey},
        {QStringLiteral("inputStartY"), P::YStartPositionInputPortKey},
        {QStringLiteral("inputStartZ"), P::ZStartPositionInputPortKey},
        {QStringLiteral("inputStartColor"), P::StartColorInputPortKey},
        {QStringLiteral("inputEndX"), P::XEndPositionInputPortKey},
        {QStringLiteral("inputEndY"), P::YEndPositionInputPortKey},
        {QStringLiteral("inputEndZ"), P::ZEndPositionInputPortKey},
        {QStringLiteral("inputEndColor"), P::EndColorInputPortKey},
        {QStringLiteral("inputLineWidth"), P::ThicknessInputPortKey},
        {QStringLiteral("inputZBuffer"), P::DepthTestingInputPortKey},
    };
    definition.patchInspectorView = patchViewFactory<P, TKPatchLineInspectorView>();
    return definition;
}
