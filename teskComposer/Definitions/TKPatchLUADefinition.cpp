#include "Definitions/PatchDefinition.h"
#include "Inspectors/CodeEditors/TKPatchLUAInspectorView.h"
#include "Patches/Script/TKPatchLUA.h"

// The script patch reads its script from a Quartz Composer state under "code".
PatchDefinition TKPatchLUADefinition()
{
    using P = TKPatchLUA;
    PatchDefinition definition;
    definition.tkPatchClass = &P::staticPatchClass();
    definition.qcIdentifier = QStringLiteral("QCLUAPlugIn");
    definition.qcIvarTranslations = {
        {P::LuaScriptSettingsKey, QStringLiteral("code")},
    };
    definition.patchInspectorView = patchViewFactory<P, TKPatchLUAInspectorView>();
    return definition;
}
