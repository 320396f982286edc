#include "Definitions/PatchDefinition.h"
#include "Inspectors/TKPrimitiveInspectorView.h"
#include "Patches/Geometry/TKPatchHemisphere.h"

// Not imported: no Quartz Composer class becomes this patch.
PatchDefinition TKPatchHemisphereDefinition()
{
    PatchDefinition definition;
    definition.tkPatchClass = &TKPatchHemisphere::staticPatchClass();
    definition.patchInspectorView = patchViewFactory<TKPatchHemisphere, TKHemisphereInspectorView>();
    return definition;
}
