/*
 * Pairs TKPatchNumberFormatter with QCNumberFormatter, with a number going in and a string coming
 * out, and names the inspector view. Only these two ports are translated; no settings of the
 * formatter are mapped here.
 */
#include "Definitions/PatchDefinition.h"
#include "Inspectors/TKPatchNumberFormatterInspectorView.h"
#include "Patches/String/TKPatchNumberFormatter.h"

PatchDefinition TKPatchNumberFormatterDefinition()
{
    using P = TKPatchNumberFormatter;
    PatchDefinition definition;
    definition.tkPatchClass = &P::staticPatchClass();
    definition.qcIdentifier = QStringLiteral("QCNumberFormatter");
    definition.qcInputPortTranslations = {{QStringLiteral("inputNumber"), P::NumberInputPortKey}};
    definition.qcOutputPortTranslations = {{QStringLiteral("outputString"), P::StringOutputPortKey}};
    definition.patchInspectorView = patchViewFactory<P, TKPatchNumberFormatterInspectorView>();
    return definition;
}
