/*
 * Fills and returns the record that pairs the node "QCStringReplace" with TKPatchStringReplace.
 * The source, search and replacement strings have separate keys, and swapping two of them would
 * still compile because the keys are passed as plain strings.
 */
#include "Definitions/PatchDefinition.h"
#include "Patches/String/TKPatchStringReplace.h"

PatchDefinition TKPatchStringReplaceDefinition()
{
    using P = TKPatchStringReplace;
    PatchDefinition definition;
    definition.tkPatchClass = &P::staticPatchClass();
    definition.qcIdentifier = QStringLiteral("QCStringReplace");
    definition.qcInputPortTranslations = {
        {QStringLiteral("inputSourceString"), P::StringInputPortKey},
        {QStringLiteral("inputSearchString"), P::SearchStringInputPortKey},
        {QStringLiteral("inputReplaceString"), P::ReplaceStringInputPortKey},
        {QStringLiteral("inputCaseSensitive"), P::CaseSensitiveInputPortKey},
    };
    definition.qcOutputPortTranslations = {{QStringLiteral("outputString"), P::StringOutputPortKey}};
    return definition;
}
