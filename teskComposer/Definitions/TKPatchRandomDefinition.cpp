/*
 * Pairs TKPatchRandom with QCRandom, translating the two bounds and the value that comes out, and
 * names the inspector view. Nothing here checks that the minimum lies below the maximum; this code
 * maps names, not values.
 */
#include "Definitions/PatchDefinition.h"
#include "Inspectors/TKPatchRandomInspectorView.h"
#include "Patches/Numeric/TKPatchRandom.h"

PatchDefinition TKPatchRandomDefinition()
{
    using P = TKPatchRandom;
    PatchDefinition definition;
    definition.tkPatchClass = &P::staticPatchClass();
    definition.qcIdentifier = QStringLiteral("QCRandom");
    definition.qcInputPortTranslations = {
        {QStringLiteral("inputMin"), P::MinInputPortKey},
        {QStringLiteral("inputMax"), P::MaxInputPortKey},
    };
    definition.qcOutputPortTranslations = {{QStringLiteral("outputValue"), P::ValueOutputPortKey}};
    definition.patchInspectorView = patchViewFactory<P, TKPatchRandomInspectorView>();
    return definition;
}
