/*
 * Pairs TKPatchQueue with QCQueue and names its inspector view. The value, size, filling and reset
 * signal go in, and the queue itself comes out.
 */
#include "Definitions/PatchDefinition.h"
#include "Inspectors/TKPatchQueueInspectorView.h"
#include "Patches/Routing/TKPatchQueue.h"

PatchDefinition TKPatchQueueDefinition()
{
    using P = TKPatchQueue;
    PatchDefinition definition;
    definition.tkPatchClass = &P::staticPatchClass();
    definition.qcIdentifier = QStringLiteral("QCQueue");
    // Apart from the prefix and suffix these names agree, so inputResetSignal becomes
    // ResetSignalInputPortKey.
    definition.qcInputPortTranslations = {
        {QStringLiteral("inputValue"), P::ValueInputPortKey},
        {QStringLiteral("inputSize"), P::SizeInputPortKey},
        {QStringLiteral("inputFilling"), P::FillingInputPortKey},
        {QStringLiteral("inputResetSignal"), P::ResetSignalInputPortKey},
    };
    definition.qcOutputPortTranslations = {{QStringLiteral("outputQueue"), P::QueueOutputPortKey}};
    definition.patchInspectorView = patchViewFactory<P, TKPatchQueueInspectorView>();
    return definition;
}
