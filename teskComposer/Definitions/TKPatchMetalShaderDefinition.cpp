#include "Definitions/PatchDefinition.h"
#include "Patches/Script/TKPatchMetalShader.h"

// A Quartz Composer GLSL shader: the patch reads its two programs from the node's state.
PatchDefinition TKPatchMetalShaderDefinition()
{
    PatchDefinition definition;
    definition.tkPatchClass = &TKPatchMetalShader::staticPatchClass();
    definition.qcIdentifier = QStringLiteral("QCGLSLShader");
    return definition;
}
