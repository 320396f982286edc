#include "Definitions/PatchDefinition.h"
#include "Inspectors/CodeEditors/TKPatchCIFilterInspectorView.h"
#include "Patches/Script/TKPatchCIFilter.h"

// The kernel patch keeps its inputs from the kernel's signature; only the output is renamed.
PatchDefinition TKPatchCIFilterDefinition()
{
    using P = TKPatchCIFilter;
    PatchDefinition definition;
    definition.tkPatchClass = &P::staticPatchClass();
    definition.qcIdentifier = QStringLiteral("QCImageKernel");
    definition.qcOutputPortTranslations = {{QStringLiteral("outputImage"), P::ImageOutputPortKey}};
    definition.patchInspectorView = patchViewFactory<P, TKPatchCIFilterInspectorView>();
    return definition;
}
