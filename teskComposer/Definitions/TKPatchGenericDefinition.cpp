#include "Definitions/PatchDefinition.h"
#include "Inspectors/TKPatchGenericInspectorView.h"
#include "TKPatchGeneric.h"

// The placeholder of a patch whose class could not be translated: it stands for the Quartz
// Composer class "NONE", translates nothing and shows what it keeps.
PatchDefinition TKPatchGenericDefinition()
{
    PatchDefinition definition;
    definition.tkPatchClass = &TKPatchGeneric::staticPatchClass();
    definition.qcIdentifier = QStringLiteral("NONE");
    definition.patchInspectorView = patchViewFactory<TKPatchGeneric, TKPatchGenericInspectorView>();
    return definition;
}
