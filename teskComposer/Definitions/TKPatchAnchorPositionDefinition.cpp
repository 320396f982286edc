/*
 * Builds the import record that ties the Quartz Composer class QCAnchorPosition to
 * TKPatchAnchorPosition and maps its port keys to the patch's own.
 */
#include "Definitions/PatchDefinition.h"
#include "Patches/Numeric/TKPatchAnchorPosition.h"

PatchDefinition TKPatchAnchorPositionDefinition()
{
    using P = TKPatchAnchorPosition;
    PatchDefinition definition;
    definition.tkPatchClass = &P::staticPatchClass();
    definition.qcIdentifier = QStringLiteral("QCAnchorPosition");
    // The incoming inputX and inputY are offsets here; the resulting position leaves through the
    // two output ports.
    definition.qcInputPortTranslations = {
        {QStringLiteral("inputMode"), P::AnchorInputPortKey},
        {QStringLiteral("inputX"), P::OffsetXInputPortKey},
        {QStringLiteral("inputY"), P::OffsetYInputPortKey},
        {QStringLiteral("inputWidth"), P::WidthInputPortKey},
        {QStringLiteral("inputHeight"), P::HeightInputPortKey},
    };
    definition.qcOutputPortTranslations = {
        {QStringLiteral("outputX"), P::PositionXOutputPortKey},
        {QStringLiteral("outputY"), P::PositionYOutputPortKey},
    };
    return definition;
}
