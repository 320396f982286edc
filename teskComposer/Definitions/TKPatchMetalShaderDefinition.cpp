#include "Definitions/PatchDefinition.h"
#include "Inspectors/CodeEditors/TKPatchMetalShaderInspectorView.h"
#include "Patches/Script/TKPatchMetalShader.h"

// A Quartz Composer GLSL shader: the patch reads its two programs from the node's state.
PatchDefinition TKPatchMetalShaderDefinition()
{
    PatchDefinition definition;
    definition.tkPatchClass = &TKPatchMetalShader::staticPatchClass();
    definition.qcIdentifier = QStringLiteral("QCGLSLShader");
    definition.patchInspectorView = patchViewFactory<TKPatchMetalShader, TKPatchMetalShaderInspectorView>();
    return definition;
}
