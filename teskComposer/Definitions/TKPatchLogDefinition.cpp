/*
 * Pairs TKPatchLog with QCLog; its one translated port is the input value, and no outputs are
 * translated.
 */
#include "Definitions/PatchDefinition.h"
#include "Patches/Numeric/TKPatchLog.h"

PatchDefinition TKPatchLogDefinition()
{
    using P = TKPatchLog;
    PatchDefinition definition;
    definition.tkPatchClass = &P::staticPatchClass();
    definition.qcIdentifier = QStringLiteral("QCLog");
    definition.qcInputPortTranslations = {{QStringLiteral("inputValue"), P::ValueInputPortKey}};
    return definition;
}
