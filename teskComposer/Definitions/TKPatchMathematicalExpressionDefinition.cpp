/*
 * Pairs TKPatchMathematicalExpression with QCExpression and names its inspector view, which comes
 * from the code editors.
 */
#include "Definitions/PatchDefinition.h"
#include "Inspectors/CodeEditors/TKPatchMathematicalExpressionInspectorView.h"
#include "Patches/Numeric/TKPatchMathematicalExpression.h"

// Both Quartz Composer outputs lead to the one result.
PatchDefinition TKPatchMathematicalExpressionDefinition()
{
    using P = TKPatchMathematicalExpression;
    PatchDefinition definition;
    definition.tkPatchClass = &P::staticPatchClass();
    definition.qcIdentifier = QStringLiteral("QCExpression");
    // Two keys may share a port because the table is looked up by Quartz Composer key. Going back
    // from ResultOutputPortKey would be ambiguous. No input keys are translated.
    definition.qcOutputPortTranslations = {
        {QStringLiteral("outputResult"), P::ResultOutputPortKey},
        {QStringLiteral("outputValue"), P::ResultOutputPortKey},
    };
    definition.patchInspectorView = patchViewFactory<P, TKPatchMathematicalExpressionInspectorView>();
    return definition;
}
