/*
 * Pairs TKPatchLineFamily with QCLines. The inputs describe a start line and an end line with the
 * same eight properties each, a point of attraction, and the phase, line count and depth testing
 * of the whole family. No outputs are translated and no view is named.
 */
#include "Definitions/PatchDefinition.h"
#include "Patches/Geometry/TKPatchLineFamily.h"

PatchDefinition TKPatchLineFamilyDefinition()
{
    using P = TKPatchLineFamily;
    PatchDefinition definition;
    definition.tkPatchClass = &P::staticPatchClass();
    definition.qcIdentifier = QStringLiteral("QCLines");
    // An R before the axis marks an orientation: inputStartX is a position, while inputStartRX
    // leads to XStartOrientation. The two differ by one letter, so check both columns when
    // editing. The start and end groups list their keys in the same order, which makes a missing
    // or crossed entry easy to spot. For the attraction, the amount leads to the force and the X,
    // Y and Z keys to the point.
    definition.qcInputPortTranslations = {
        {QStringLiteral("inputStartX"), P::XStartPositionInputPortKey},
        {QStringLiteral("inputStartY"), P::YStartPositionInputPortKey},
        {QStringLiteral("inputStartZ"), P::ZStartPositionInputPortKey},
        {QStringLiteral("inputStartRX"), P::XStartOrientationInputPortKey},
        {QStringLiteral("inputStartRY"), P::YStartOrientationInputPortKey},
        {QStringLiteral("inputStartRZ"), P::ZStartOrientationInputPortKey},
        {QStringLiteral("inputStartLength"), P::StartLengthInputPortKey},
        {QStringLiteral("inputStartColor"), P::StartColorInputPortKey},
        {QStringLiteral("inputAttractionAmount"), P::AttractionForceInputPortKey},
        {QStringLiteral("inputAttractionX"), P::XPointAttractionInputPortKey},
        {QStringLiteral("inputAttractionY"), P::YPointAttractionInputPortKey},
        {QStringLiteral("inputAttractionZ"), P::ZPointAttractionInputPortKey},
        {QStringLiteral("inputEndX"), P::XEndPositionInputPortKey},
        {QStringLiteral("inputEndY"), P::YEndPositionInputPortKey},
        {QStringLiteral("inputEndZ"), P::ZEndPositionInputPortKey},
        {QStringLiteral("inputEndRX"), P::XEndOrientationInputPortKey},
        {QStringLiteral("inputEndRY"), P::YEndOrientationInputPortKey},
        {QStringLiteral("inputEndRZ"), P::ZEndOrientationInputPortKey},
        {QStringLiteral("inputEndLength"), P::EndLengthInputPortKey},
        {QStringLiteral("inputEndColor"), P::EndColorInputPortKey},
        {QStringLiteral("inputPhase"), P::LinePhaseInputPortKey},
        {QStringLiteral("inputNumLines"), P::LineCountInputPortKey},
        {QStringLiteral("inputZBuffer"), P::DepthTestingInputPortKey},
    };
    return definition;
}
