/*
 * Fills and returns the record that pairs the node "QCXMLDownloader" with TKPatchXMLImporter and
 * attaches its inspector view.
 */
#include "Definitions/PatchDefinition.h"
#include "Inspectors/TKPatchXMLImporterInspectorView.h"
#include "Patches/Data/TKPatchXMLImporter.h"

PatchDefinition TKPatchXMLImporterDefinition()
{
    using P = TKPatchXMLImporter;
    PatchDefinition definition;
    definition.tkPatchClass = &P::staticPatchClass();
    definition.qcIdentifier = QStringLiteral("QCXMLDownloader");
    // "inputSignal" here and "outputSignal" below are different ports: the first leads to the
    // update signal key, the second to the done signal key.
    definition.qcInputPortTranslations = {
        {QStringLiteral("inputURL"), P::FileLocationInputPortKey},
        {QStringLiteral("inputSignal"), P::UpdateSignalInputPortKey},
    };
    definition.qcOutputPortTranslations = {
        {QStringLiteral("outputStructure"), P::ParsedFileOutputPortKey},
        {QStringLiteral("outputProgress"), P::DownloadProgressOutputPortKey},
        {QStringLiteral("outputSignal"), P::DoneSignalOutputPortKey},
    };
    definition.patchInspectorView = patchViewFactory<P, TKPatchXMLImporterInspectorView>();
    return definition;
}
