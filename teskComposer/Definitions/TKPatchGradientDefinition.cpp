/*
 * Builds the record that maps QCGradient to TKPatchGradient, with two fixed inputs, a generated
 * colour and position pair for each stop, and an inspector view.
 */
#include "Definitions/PatchDefinition.h"
#include "Inspectors/TKGradientInspectorView.h"
#include "Patches/Geometry/TKPatchGradient.h"

// Every colour and position a Quartz Composer gradient can have, "inputColor1" ... "inputColor128",
// "inputPosition1" ... "inputPosition128", though the inspector offers fewer.
PatchDefinition TKPatchGradientDefinition()
{
    using P = TKPatchGradient;
    PatchDefinition definition;
    definition.tkPatchClass = &P::staticPatchClass();
    definition.qcIdentifier = QStringLiteral("QCGradient");
    QHash<QString, QString>& inputs = definition.qcInputPortTranslations;
    // Two fixed keys plus two for each colour: with 128 colours that is 258 entries.
    inputs.reserve(2 + 2 * P::kMaximumColorCount);
    inputs.insert(QStringLiteral("inputDirection"), P::DirectionInputPortKey);
    inputs.insert(QStringLiteral("inputBlending"), P::BlendingInputPortKey);
    // Quartz Composer counts from 1 and the patch from 0, hence n - 1: inputColor1 pairs with
    // colour 0 and inputPosition128 with position 127.
    for (int64_t n = 1; n <= P::kMaximumColorCount; ++n) {
        inputs.insert(QStringLiteral("inputColor") + QString::number(n), P::portKeyForColor(n - 1));
        inputs.insert(QStringLiteral("inputPosition") + QString::number(n), P::portKeyForPosition(n - 1));
    }
    definition.patchInspectorView = patchViewFactory<P, TKGradientInspectorView>();
    return definition;
}
