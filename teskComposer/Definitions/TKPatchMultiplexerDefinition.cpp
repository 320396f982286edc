/*
 * Pairs TKPatchMultiplexer with QCMultiplexer, filling the input table in a loop because its
 * source keys are numbered, and names the inspector view.
 */
#include "Definitions/PatchDefinition.h"
#include "Inspectors/TKMultiplexerInspectorView.h"
#include "Patches/Routing/TKPatchMultiplexer.h"

namespace {

// Every input a Quartz Composer multiplexer can have, "source_0" ... "source_127", though the
// inspector offers fewer.
constexpr int64_t kQCSourceCount = 128;

} // namespace

PatchDefinition TKPatchMultiplexerDefinition()
{
    using P = TKPatchMultiplexer;
    PatchDefinition definition;
    definition.tkPatchClass = &P::staticPatchClass();
    definition.qcIdentifier = QStringLiteral("QCMultiplexer");
    QHash<QString, QString>& inputs = definition.qcInputPortTranslations;
    // Makes room for 129 entries, the index plus 128 sources, so the inserts below need no rehash.
    inputs.reserve(1 + kQCSourceCount);
    inputs.insert(QStringLiteral("inputIndex"), P::IndexInputPortKey);
    // n runs from 0 to 127 and is written without padding, so n = 5 maps "source_5" to
    // portKeyForInputIndex(5).
    for (int64_t n = 0; n < kQCSourceCount; ++n)
        inputs.insert(QStringLiteral("source_") + QString::number(n), P::portKeyForInputIndex(n));
    definition.qcOutputPortTranslations = {{QStringLiteral("output"), P::OutputPortKey}};
    definition.patchInspectorView = patchViewFactory<P, TKMultiplexerInspectorView>();
    return definition;
}
