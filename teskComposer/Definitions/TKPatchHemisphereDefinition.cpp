#include "Definitions/PatchDefinition.h"
#include "Patches/Geometry/TKPatchHemisphere.h"

// Not imported: no Quartz Composer class becomes this patch.
PatchDefinition TKPatchHemisphereDefinition()
{
    PatchDefinition definition;
    definition.tkPatchClass = &TKPatchHemisphere::staticPatchClass();
    return definition;
}
