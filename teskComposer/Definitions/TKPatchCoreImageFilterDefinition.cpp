#include "Definitions/PatchDefinition.h"
#include "Inspectors/TKPatchCoreImageFilterInspectorView.h"
#include "Patches/Image/TKPatchCoreImageFilter.h"

PatchDefinition TKPatchCoreImageFilterDefinition()
{
    using P = TKPatchCoreImageFilter;
    PatchDefinition definition;
    definition.tkPatchClass = &P::staticPatchClass();
    definition.qcIdentifier = QStringLiteral("QCImageFilter");
    // A literal key: the ports come from the chosen filter, and only a filter with that input has it.
    definition.qcInputPortTranslations = {{QStringLiteral("inputIndex"), QStringLiteral("Index")}};
    definition.patchInspectorView = patchViewFactory<P, TKPatchCoreImageFilterInspectorView>();
    return definition;
}
