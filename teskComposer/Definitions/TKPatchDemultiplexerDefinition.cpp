/*
 * Builds the record that maps QCDemultiplexer to TKPatchDemultiplexer, with three fixed inputs and
 * a generated table of outputs.
 */
#include "Definitions/PatchDefinition.h"
#include "Inspectors/TKDemultiplexerInspectorView.h"
#include "Patches/Routing/TKPatchDemultiplexer.h"

namespace {

// Every output a Quartz Composer demultiplexer can have, "destination_0" ... "destination_127".
constexpr int64_t kQCDestinationCount = 128;

} // namespace

PatchDefinition TKPatchDemultiplexerDefinition()
{
    using P = TKPatchDemultiplexer;
    PatchDefinition definition;
    definition.tkPatchClass = &P::staticPatchClass();
    definition.qcIdentifier = QStringLiteral("QCDemultiplexer");
    definition.qcInputPortTranslations = {
        {QStringLiteral("inputIndex"), P::DestinationIndexInputPortKey},
        {QStringLiteral("input"), P::InputInputPortKey},
        {QStringLiteral("inputReset"), P::ResetValueInputPortKey},
    };
    // A reference, so the loop fills the table inside the record; a copy would leave the record's
    // outputs empty.
    QHash<QString, QString>& outputs = definition.qcOutputPortTranslations;
    outputs.reserve(kQCDestinationCount);
    // Both sides count from zero: destination_0 pairs with output index 0 and destination_127 with
    // index 127, the last one.
    for (int64_t n = 0; n < kQCDestinationCount; ++n)
        outputs.insert(QStringLiteral("destination_") + QString::number(n), P::portKeyForOutputIndex(n));
    definition.patchInspectorView = patchViewFactory<P, TKDemultiplexerInspectorView>();
    return definition;
}
