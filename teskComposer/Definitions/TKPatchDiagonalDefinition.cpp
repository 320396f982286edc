/*
 * Builds the record that maps the identifier "/diagonal" to TKPatchDiagonal, width and height in
 * and the diagonal's length out.
 */
#include "Definitions/PatchDefinition.h"
#include "Patches/Numeric/TKPatchDiagonal.h"

PatchDefinition TKPatchDiagonalDefinition()
{
    using P = TKPatchDiagonal;
    PatchDefinition definition;
    definition.tkPatchClass = &P::staticPatchClass();
    definition.qcIdentifier = QStringLiteral("/diagonal");
    // These keys are capitalised and have no "input" prefix; lookups are case-sensitive.
    definition.qcInputPortTranslations = {
        {QStringLiteral("Width"), P::WidthInputPortKey},
        {QStringLiteral("Height"), P::HeightInputPortKey},
    };
    definition.qcOutputPortTranslations = {{QStringLiteral("Diagonal"), P::DiagonalLengthOutputPortKey}};
    return definition;
}
