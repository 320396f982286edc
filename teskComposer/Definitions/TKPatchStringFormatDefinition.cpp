/*
 * Fills and returns the record that pairs the node "QCStringFormat" with TKPatchStringFormat. Its
 * input table is built in a loop, because the argument ports are numbered, and an inspector view
 * is attached.
 */
#include "Definitions/PatchDefinition.h"
#include "Inspectors/TKPatchStringFormatInspectorView.h"
#include "Patches/String/TKPatchStringFormat.h"

namespace {

// The arguments of a Quartz Composer string printer, "argument_1" ... "argument_127"; later ones
// have no port here.
constexpr int64_t kQCArgumentCount = 127;

} // namespace

PatchDefinition TKPatchStringFormatDefinition()
{
    using P = TKPatchStringFormat;
    PatchDefinition definition;
    definition.tkPatchClass = &P::staticPatchClass();
    definition.qcIdentifier = QStringLiteral("QCStringFormat");
    QHash<QString, QString>& inputs = definition.qcInputPortTranslations;
    inputs.reserve(kQCArgumentCount);
    // Counting starts at 1 and includes the limit, so n = 1 adds "argument_1" and the last pass
    // adds "argument_127"; there is no "argument_0".
    for (int64_t n = 1; n <= kQCArgumentCount; ++n)
        inputs.insert(QStringLiteral("argument_") + QString::number(n), P::StringInputPortKeyForComponent(n));
    definition.qcOutputPortTranslations = {{QStringLiteral("outputString"), P::ResultOutputPortKey}};
    definition.patchInspectorView = patchViewFactory<P, TKPatchStringFormatInspectorView>();
    return definition;
}
