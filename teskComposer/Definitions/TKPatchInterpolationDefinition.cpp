/*
 * Pairs TKPatchInterpolation with QCInterpolation, translating the two end values, the timing and
 * shape inputs and the single result, and names the inspector view.
 */
#include "Definitions/PatchDefinition.h"
#include "Inspectors/TKInterpolationInspectorView.h"
#include "Patches/Numeric/TKPatchInterpolation.h"

PatchDefinition TKPatchInterpolationDefinition()
{
    using P = TKPatchInterpolation;
    PatchDefinition definition;
    definition.tkPatchClass = &P::staticPatchClass();
    definition.qcIdentifier = QStringLiteral("QCInterpolation");
    // The numbered values have a direction in this patch: inputValue1 is the start and inputValue2
    // the end. Exchanging them would run an imported interpolation backwards.
    definition.qcInputPortTranslations = {
        {QStringLiteral("inputValue1"), P::StartValueInputPortKey},
        {QStringLiteral("inputValue2"), P::EndValueInputPortKey},
        {QStringLiteral("inputDuration"), P::DurationInputPortKey},
        {QStringLiteral("inputTension"), P::TensionInputPortKey},
        {QStringLiteral("inputInterpolation"), P::InterpolationTypeInputPortKey},
        {QStringLiteral("inputRepeat"), P::RepeatModeInputPortKey},
    };
    definition.qcOutputPortTranslations = {{QStringLiteral("outputValue"), P::ResultOutputPortKey}};
    definition.patchInspectorView = patchViewFactory<P, TKInterpolationInspectorView>();
    return definition;
}
