/*
 * Pairs TKPatchPulse with QCPulse, translating a signal and a detection mode into a pulse.
 */
#include "Definitions/PatchDefinition.h"
#include "Patches/Numeric/TKPatchPulse.h"

PatchDefinition TKPatchPulseDefinition()
{
    using P = TKPatchPulse;
    PatchDefinition definition;
    definition.tkPatchClass = &P::staticPatchClass();
    definition.qcIdentifier = QStringLiteral("QCPulse");
    definition.qcInputPortTranslations = {
        {QStringLiteral("inputSignal"), P::InputSignalInputPortKey},
        {QStringLiteral("inputMode"), P::DetectionModeInputPortKey},
    };
    // Both sides of the patch use a "Signal" key in Quartz Composer; here the outgoing one is the
    // pulse.
    definition.qcOutputPortTranslations = {{QStringLiteral("outputSignal"), P::PulseOutputPortKey}};
    return definition;
}
