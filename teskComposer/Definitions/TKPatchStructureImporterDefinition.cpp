/*
 * Fills and returns the record that pairs the node "JSON/XML Importer" with
 * TKPatchStructureImporter. The location, headers and update signal go in; the parsed data,
 * status, progress, done signal and error come out.
 */
#include "Definitions/PatchDefinition.h"
#include "Patches/Data/TKPatchStructureImporter.h"

PatchDefinition TKPatchStructureImporterDefinition()
{
    using P = TKPatchStructureImporter;
    PatchDefinition definition;
    definition.tkPatchClass = &P::staticPatchClass();
    definition.qcIdentifier = QStringLiteral("JSON/XML Importer");
    // These port names contain spaces and capitals, which must stay as they are because string
    // keys match exactly.
    definition.qcInputPortTranslations = {
        {QStringLiteral("JSON Location"), P::FileLocationInputPortKey},
        {QStringLiteral("HTTP Headers"), P::HTTPHeadersInputPortKey},
        {QStringLiteral("Update Signal"), P::UpdateSignalInputPortKey},
    };
    definition.qcOutputPortTranslations = {
        {QStringLiteral("Parsed JSON"), P::ParsedFileOutputPortKey},
        {QStringLiteral("HTTP Status Code"), P::StatusCodeOutputPortKey},
        {QStringLiteral("Download Progress"), P::DownloadProgressOutputPortKey},
        {QStringLiteral("Done Signal"), P::DoneSignalOutputPortKey},
        {QStringLiteral("Error"), P::ErrorOutputPortKey},
    };
    return definition;
}
