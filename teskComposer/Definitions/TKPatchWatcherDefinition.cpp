/*
 * Fills and returns the record that pairs the node "QCWatcher" with TKPatchWatcher and attaches
 * its inspector view. The input is named plain "input", and "outputSignal" leads to the updating
 * signal key.
 */
#include "Definitions/PatchDefinition.h"
#include "Inspectors/TKPatchWatcherInspectorView.h"
#include "Patches/Routing/TKPatchWatcher.h"

PatchDefinition TKPatchWatcherDefinition()
{
    using P = TKPatchWatcher;
    PatchDefinition definition;
    definition.tkPatchClass = &P::staticPatchClass();
    definition.qcIdentifier = QStringLiteral("QCWatcher");
    definition.qcInputPortTranslations = {{QStringLiteral("input"), P::InputPortKey}};
    definition.qcOutputPortTranslations = {{QStringLiteral("outputSignal"), P::UpdatingSignalOutputPortKey}};
    definition.patchInspectorView = patchViewFactory<P, TKPatchWatcherInspectorView>();
    return definition;
}
