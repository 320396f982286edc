/*
 * Pairs TKPatchNoise with QCNoise, translating a position in three axes into one value, and names
 * the inspector view.
 */
#include "Definitions/PatchDefinition.h"
#include "Inspectors/TKPatchNoiseInspectorView.h"
#include "Patches/Numeric/TKPatchNoise.h"

PatchDefinition TKPatchNoiseDefinition()
{
    using P = TKPatchNoise;
    PatchDefinition definition;
    definition.tkPatchClass = &P::staticPatchClass();
    definition.qcIdentifier = QStringLiteral("QCNoise");
    definition.qcInputPortTranslations = {
        {QStringLiteral("inputX"), P::XPositionInputPortKey},
        {QStringLiteral("inputY"), P::YPositionInputPortKey},
        {QStringLiteral("inputZ"), P::ZPositionInputPortKey},
    };
    // The output is called a value in Quartz Composer and a result here, so the right-hand key
    // cannot be guessed from the left one.
    definition.qcOutputPortTranslations = {{QStringLiteral("outputValue"), P::ResultOutputPortKey}};
    definition.patchInspectorView = patchViewFactory<P, TKPatchNoiseInspectorView>();
    return definition;
}
