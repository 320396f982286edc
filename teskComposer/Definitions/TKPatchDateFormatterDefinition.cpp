/*
 * Builds the record that maps QCDateFormatter to TKPatchDateFormatter, with an inspector view of
 * its own.
 */
#include "Definitions/PatchDefinition.h"
#include "Inspectors/TKPatchDateFormatterInspectorView.h"
#include "Patches/String/TKPatchDateFormatter.h"

PatchDefinition TKPatchDateFormatterDefinition()
{
    using P = TKPatchDateFormatter;
    PatchDefinition definition;
    definition.tkPatchClass = &P::staticPatchClass();
    definition.qcIdentifier = QStringLiteral("QCDateFormatter");
    // The key inputTime leads to a port that counts in seconds, and the output is the finished
    // date string.
    definition.qcInputPortTranslations = {{QStringLiteral("inputTime"), P::SecondsInputPortKey}};
    definition.qcOutputPortTranslations = {{QStringLiteral("outputString"), P::DateStringOutputPortKey}};
    definition.patchInspectorView = patchViewFactory<P, TKPatchDateFormatterInspectorView>();
    return definition;
}
