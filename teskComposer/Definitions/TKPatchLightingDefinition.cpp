#include "Definitions/PatchDefinition.h"
#include "Inspectors/TKPatchLightingInspectorView.h"
#include "Patches/Render/TKPatchLighting.h"

// Not imported: no Quartz Composer class becomes this patch.
PatchDefinition TKPatchLightingDefinition()
{
    PatchDefinition definition;
    definition.tkPatchClass = &TKPatchLighting::staticPatchClass();
    definition.patchInspectorView = patchViewFactory<TKPatchLighting, TKPatchLightingInspectorView>();
    return definition;
}
