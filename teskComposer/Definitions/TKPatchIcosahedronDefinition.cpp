#include "Definitions/PatchDefinition.h"
#include "Patches/Geometry/TKPatchIcosahedron.h"

// Not imported: no Quartz Composer class becomes this patch.
PatchDefinition TKPatchIcosahedronDefinition()
{
    PatchDefinition definition;
    definition.tkPatchClass = &TKPatchIcosahedron::staticPatchClass();
    return definition;
}
