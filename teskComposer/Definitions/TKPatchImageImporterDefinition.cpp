/*
 * Pairs TKPatchImageImporter with the Quartz Composer class QCImageDownloader and names its
 * inspector view. The port tables cover the image location and update signal going in, and the
 * image, progress and done signal coming out.
 */
#include "Definitions/PatchDefinition.h"
#include "Inspectors/TKPatchImageImporterInspectorView.h"
#include "Patches/Data/TKPatchImageImporter.h"

PatchDefinition TKPatchImageImporterDefinition()
{
    using P = TKPatchImageImporter;
    PatchDefinition definition;
    definition.tkPatchClass = &P::staticPatchClass();
    definition.qcIdentifier = QStringLiteral("QCImageDownloader");
    definition.qcInputPortTranslations = {
        {QStringLiteral("inputURL"), P::ImageLocationInputPortKey},
        {QStringLiteral("inputSignal"), P::UpdateSignalInputPortKey},
    };
    // inputSignal and outputSignal differ in meaning: the first asks for an update, the second
    // leads to the done signal.
    definition.qcOutputPortTranslations = {
        {QStringLiteral("outputImage"), P::ImageOutputPortKey},
        {QStringLiteral("outputProgress"), P::DownloadProgressOutputPortKey},
        {QStringLiteral("outputSignal"), P::DoneSignalOutputPortKey},
    };
    definition.patchInspectorView = patchViewFactory<P, TKPatchImageImporterInspectorView>();
    return definition;
}
