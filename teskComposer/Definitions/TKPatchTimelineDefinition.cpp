/*
 * Fills and returns the record that pairs the node "QCTimeLine" with TKPatchTimeline and attaches
 * its inspector view.
 */
#include "Definitions/PatchDefinition.h"
#include "Patches/Timeline/TKPatchTimeline.h"
#include "TimelineEditor/TKPatchTimelineInspectorView.h"

PatchDefinition TKPatchTimelineDefinition()
{
    using P = TKPatchTimeline;
    PatchDefinition definition;
    definition.tkPatchClass = &P::staticPatchClass();
    definition.qcIdentifier = QStringLiteral("QCTimeLine");
    // Output numbers start at 1, so the names run from "output_1" to "output_127".
    for (int64_t n = 1; n <= 127; ++n)
        definition.qcOutputPortTranslations.insert(QStringLiteral("output_%1").arg(n), P::portKeyForOutputIndex(n));
    definition.patchInspectorView = patchViewFactory<P, TKPatchTimelineInspectorView>();
    return definition;
}
