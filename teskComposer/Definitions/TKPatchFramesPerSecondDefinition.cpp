/*
 * Builds the record that maps QCFPSDisplay to TKPatchFramesPerSecond. It sets an inspector view
 * but translates no port keys in either direction.
 */
#include "Definitions/PatchDefinition.h"
#include "Inspectors/TKPatchFramesPerSecondInspectorView.h"
#include "Patches/Render/TKPatchFramesPerSecond.h"

PatchDefinition TKPatchFramesPerSecondDefinition()
{
    PatchDefinition definition;
    definition.tkPatchClass = &TKPatchFramesPerSecond::staticPatchClass();
    definition.qcIdentifier = QStringLiteral("QCFPSDisplay");
    definition.patchInspectorView = patchViewFactory<TKPatchFramesPerSecond, TKPatchFramesPerSecondInspectorView>();
    return definition;
}
