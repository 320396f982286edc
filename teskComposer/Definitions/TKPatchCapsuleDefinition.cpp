#include "Definitions/PatchDefinition.h"
#include "Patches/Geometry/TKPatchCapsule.h"

// Not imported: no Quartz Composer class becomes this patch.
PatchDefinition TKPatchCapsuleDefinition()
{
    PatchDefinition definition;
    definition.tkPatchClass = &TKPatchCapsule::staticPatchClass();
    return definition;
}
