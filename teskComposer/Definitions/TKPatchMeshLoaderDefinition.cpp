#include "Definitions/PatchDefinition.h"
#include "Patches/Render/TKPatchMeshLoader.h"

// Not imported: no Quartz Composer class becomes a mesh loader.
PatchDefinition TKPatchMeshLoaderDefinition()
{
    PatchDefinition definition;
    definition.tkPatchClass = &TKPatchMeshLoader::staticPatchClass();
    return definition;
}
