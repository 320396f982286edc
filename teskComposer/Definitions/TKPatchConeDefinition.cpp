#include "Definitions/PatchDefinition.h"
#include "Inspectors/TKPrimitiveInspectorView.h"
#include "Patches/Geometry/TKPatchCone.h"

// Not imported: no Quartz Composer class becomes this patch.
PatchDefinition TKPatchConeDefinition()
{
    PatchDefinition definition;
    definition.tkPatchClass = &TKPatchCone::staticPatchClass();
    definition.patchInspectorView = patchViewFactory<TKPatchCone, TKConeInspectorView>();
    return definition;
}
