/*
 * Fills and returns the record that pairs the node "QCSampleHold" with TKPatchSampleAndHold. The
 * value, the sampling switch and the reset signal are translated as three separate inputs, and a
 * single output carries the value.
 */
#include "Definitions/PatchDefinition.h"
#include "Patches/Routing/TKPatchSampleAndHold.h"

PatchDefinition TKPatchSampleAndHoldDefinition()
{
    using P = TKPatchSampleAndHold;
    PatchDefinition definition;
    definition.tkPatchClass = &P::staticPatchClass();
    definition.qcIdentifier = QStringLiteral("QCSampleHold");
    definition.qcInputPortTranslations = {
        {QStringLiteral("inputSampleValue"), P::ValueInputPortKey},
        {QStringLiteral("inputSampling"), P::SamplingInputPortKey},
        {QStringLiteral("inputResetSignal"), P::ResetSignalInputPortKey},
    };
    definition.qcOutputPortTranslations = {{QStringLiteral("outputValue"), P::ValueOutputPortKey}};
    return definition;
}
