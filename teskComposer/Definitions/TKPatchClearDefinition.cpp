/*
 * Builds the record that maps QCClear to TKPatchClear: one colour input is renamed, no output
 * table is filled in, and the patch gets its own inspector view.
 */
#include "Definitions/PatchDefinition.h"
#include "Inspectors/TKClearInspectorView.h"
#include "Patches/Render/TKPatchClear.h"

PatchDefinition TKPatchClearDefinition()
{
    PatchDefinition definition;
    definition.tkPatchClass = &TKPatchClear::staticPatchClass();
    definition.qcIdentifier = QStringLiteral("QCClear");
    definition.qcInputPortTranslations = {{QStringLiteral("inputColor"), TKPatchClear::ColorInputPortKey}};
    definition.patchInspectorView = patchViewFactory<TKPatchClear, TKClearInspectorView>();
    return definition;
}
