/*
 * Builds the record that maps QCCounter to TKPatchCounter, with three signals in and one count
 * out.
 */
#include "Definitions/PatchDefinition.h"
#include "Patches/Numeric/TKPatchCounter.h"

PatchDefinition TKPatchCounterDefinition()
{
    using P = TKPatchCounter;
    PatchDefinition definition;
    definition.tkPatchClass = &P::staticPatchClass();
    definition.qcIdentifier = QStringLiteral("QCCounter");
    // The plain inputSignal is the one that counts up; the down and reset signals carry a suffix
    // in their keys.
    definition.qcInputPortTranslations = {
        {QStringLiteral("inputSignal"), P::IncreasingSignalInputPortKey},
        {QStringLiteral("inputSignalDown"), P::DecreasingSignalInputPortKey},
        {QStringLiteral("inputSignalReset"), P::ResetSignalInputPortKey},
    };
    definition.qcOutputPortTranslations = {{QStringLiteral("outputCount"), P::CountOutputPortKey}};
    return definition;
}
