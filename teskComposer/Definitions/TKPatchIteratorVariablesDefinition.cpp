/*
 * Pairs TKPatchIteratorVariables with QCIteratorVariables. The patch has only outputs to
 * translate: index, position and count.
 */
#include "Definitions/PatchDefinition.h"
#include "Patches/Numeric/TKPatchIteratorVariables.h"

PatchDefinition TKPatchIteratorVariablesDefinition()
{
    using P = TKPatchIteratorVariables;
    PatchDefinition definition;
    definition.tkPatchClass = &P::staticPatchClass();
    definition.qcIdentifier = QStringLiteral("QCIteratorVariables");
    // outputCount leads to the iterations port, the one key here whose wording changes.
    definition.qcOutputPortTranslations = {
        {QStringLiteral("outputIndex"), P::IndexOutputPortKey},
        {QStringLiteral("outputPosition"), P::PositionOutputPortKey},
        {QStringLiteral("outputCount"), P::IterationsOutputPortKey},
    };
    return definition;
}
