#include "Definitions/PatchDefinition.h"
#include "Patches/Render/TKPatchLighting.h"

// Not imported: no Quartz Composer class becomes this patch.
PatchDefinition TKPatchLightingDefinition()
{
    PatchDefinition definition;
    definition.tkPatchClass = &TKPatchLighting::staticPatchClass();
    return definition;
}
