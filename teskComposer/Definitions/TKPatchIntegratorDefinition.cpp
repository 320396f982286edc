/*
 * Ties TKPatchIntegrator to its Quartz Composer identifier, translates a value and a reset signal
 * going in and the integrated value coming out, and names the inspector view.
 */
#include "Definitions/PatchDefinition.h"
#include "Inspectors/TKIntegratorInspectorView.h"
#include "Patches/Numeric/TKPatchIntegrator.h"

PatchDefinition TKPatchIntegratorDefinition()
{
    using P = TKPatchIntegrator;
    PatchDefinition definition;
    definition.tkPatchClass = &P::staticPatchClass();
    definition.qcIdentifier = QStringLiteral("QCDifferentialValue");
    definition.qcInputPortTranslations = {
        {QStringLiteral("inputValue"), P::ValueInputPortKey},
        {QStringLiteral("inputResetSignal"), P::ResetSignalInputPortKey},
    };
    // The outer braces are the table and the inner ones its single key and value pair.
    definition.qcOutputPortTranslations = {{QStringLiteral("outputValue"), P::IntegratedValueOutputPortKey}};
    definition.patchInspectorView = patchViewFactory<P, TKIntegratorInspectorView>();
    return definition;
}
