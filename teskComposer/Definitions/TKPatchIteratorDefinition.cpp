/*
 * Pairs TKPatchIterator with QCIterator; the iteration count is the one port translated, and no
 * output table is filled.
 */
#include "Definitions/PatchDefinition.h"
#include "TKPatchIterator.h"

PatchDefinition TKPatchIteratorDefinition()
{
    PatchDefinition definition;
    definition.tkPatchClass = &TKPatchIterator::staticPatchClass();
    definition.qcIdentifier = QStringLiteral("QCIterator");
    definition.qcInputPortTranslations = {{QStringLiteral("inputCount"), TKPatchIterator::CountInputPortKey}};
    return definition;
}
