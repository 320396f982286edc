/*
 * Builds the record that maps QCDirectoryScanner to TKPatchDirectoryScanner, from a directory path
 * to a list of files.
 */
#include "Definitions/PatchDefinition.h"
#include "Patches/Data/TKPatchDirectoryScanner.h"

PatchDefinition TKPatchDirectoryScannerDefinition()
{
    using P = TKPatchDirectoryScanner;
    PatchDefinition definition;
    definition.tkPatchClass = &P::staticPatchClass();
    definition.qcIdentifier = QStringLiteral("QCDirectoryScanner");
    // The two signals are easy to confuse: inputSignal asks for a new scan, while outputSignal
    // reports that one is done.
    definition.qcInputPortTranslations = {
        {QStringLiteral("inputPath"), P::DirectoryLocationInputPortKey},
        {QStringLiteral("inputSignal"), P::UpdateScanSignalInputPortKey},
    };
    definition.qcOutputPortTranslations = {
        {QStringLiteral("outputFiles"), P::FileListOutputPortKey},
        {QStringLiteral("outputSignal"), P::DoneSignalOutputPortKey},
    };
    return definition;
}
