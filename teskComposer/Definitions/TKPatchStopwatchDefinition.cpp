/*
 * Fills and returns the record that pairs the node "QCClock" with TKPatchStopwatch. Start, stop
 * and reset are three separate signal inputs, so each needs its own key; the time is the single
 * output.
 */
#include "Definitions/PatchDefinition.h"
#include "Patches/Numeric/TKPatchStopwatch.h"

PatchDefinition TKPatchStopwatchDefinition()
{
    using P = TKPatchStopwatch;
    PatchDefinition definition;
    definition.tkPatchClass = &P::staticPatchClass();
    definition.qcIdentifier = QStringLiteral("QCClock");
    definition.qcInputPortTranslations = {
        {QStringLiteral("inputStartSignal"), P::StartSignalInputPortKey},
        {QStringLiteral("inputStopSignal"), P::StopSignalInputPortKey},
        {QStringLiteral("inputResetSignal"), P::ResetSignalInputPortKey},
    };
    definition.qcOutputPortTranslations = {{QStringLiteral("outputTime"), P::TimeOutputPortKey}};
    return definition;
}
