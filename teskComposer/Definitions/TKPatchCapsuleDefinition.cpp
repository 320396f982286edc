#include "Definitions/PatchDefinition.h"
#include "Inspectors/TKPrimitiveInspectorView.h"
#include "Patches/Geometry/TKPatchCapsule.h"

// Not imported: no Quartz Composer class becomes this patch.
PatchDefinition TKPatchCapsuleDefinition()
{
    PatchDefinition definition;
    definition.tkPatchClass = &TKPatchCapsule::staticPatchClass();
    definition.patchInspectorView = patchViewFactory<TKPatchCapsule, TKCapsuleInspectorView>();
    return definition;
}
