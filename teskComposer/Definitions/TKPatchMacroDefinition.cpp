#include "Definitions/PatchDefinition.h"
#include "Patches/Render/TKPatchMacro.h"

// A Quartz Composer macro translates no keys: its ports are the published ports of what it holds.
PatchDefinition TKPatchMacroDefinition()
{
    PatchDefinition definition;
    definition.tkPatchClass = &TKPatchMacro::staticPatchClass();
    definition.qcIdentifier = QStringLiteral("QCPatch");
    return definition;
}
