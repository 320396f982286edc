#include "Definitions/PatchDefinition.h"
#include "Patches/Geometry/TKPatchCone.h"

// Not imported: no Quartz Composer class becomes this patch.
PatchDefinition TKPatchConeDefinition()
{
    PatchDefinition definition;
    definition.tkPatchClass = &TKPatchCone::staticPatchClass();
    return definition;
}
