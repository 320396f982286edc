/*
 * Pairs TKPatchLFO with QCLFO, translating the wave's settings on the way in and its single value
 * on the way out.
 */
#include "Definitions/PatchDefinition.h"
#include "Patches/Numeric/TKPatchLFO.h"

PatchDefinition TKPatchLFODefinition()
{
    using P = TKPatchLFO;
    PatchDefinition definition;
    definition.tkPatchClass = &P::staticPatchClass();
    definition.qcIdentifier = QStringLiteral("QCLFO");
    // The keys match by name once the "input" prefix is dropped, so inputPWMRatio becomes
    // PWMRatioInputPortKey. A port added here can follow the same pattern.
    definition.qcInputPortTranslations = {
        {QStringLiteral("inputAmplitude"), P::AmplitudeInputPortKey},
        {QStringLiteral("inputOffset"), P::OffsetInputPortKey},
        {QStringLiteral("inputPWMRatio"), P::PWMRatioInputPortKey},
        {QStringLiteral("inputPeriod"), P::PeriodInputPortKey},
        {QStringLiteral("inputPhase"), P::PhaseInputPortKey},
        {QStringLiteral("inputType"), P::TypeInputPortKey},
    };
    definition.qcOutputPortTranslations = {{QStringLiteral("outputValue"), P::ValueOutputPortKey}};
    return definition;
}
