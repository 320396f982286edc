/*
 * Fills and returns the record that pairs the node "QCSplitter" with TKPatchSplitter, translating
 * its one input and one output. It also attaches TKSplitterInspectorView through patchViewFactory,
 * which is given both types.
 */
#include "Definitions/PatchDefinition.h"
#include "Inspectors/TKSplitterInspectorView.h"
#include "Patches/Routing/TKPatchSplitter.h"

PatchDefinition TKPatchSplitterDefinition()
{
    using P = TKPatchSplitter;
    PatchDefinition definition;
    definition.tkPatchClass = &P::staticPatchClass();
    definition.qcIdentifier = QStringLiteral("QCSplitter");
    definition.qcInputPortTranslations = {{QStringLiteral("input"), P::InputPortKey}};
    definition.qcOutputPortTranslations = {{QStringLiteral("output"), P::OutputPortKey}};
    definition.patchInspectorView = patchViewFactory<P, TKSplitterInspectorView>();
    return definition;
}
