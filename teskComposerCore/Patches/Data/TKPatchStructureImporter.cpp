/*
 * Builds an importer patch whose loader turns the raw bytes into a dictionary and whose result
 * leaves through a structure-typed port.
 */
#include "TKPatchStructureImporter.h"

#include "TKDataExtraction.h"
#include "TKPatchImporter.h"
#include "TKPortStructure.h"

TKPatchStructureImporter::TKPatchStructureImporter()
    : TKImporterPatch(ParsedFileOutputPortKey, TKCompositionConstants::TKPortTypeStructure,
                      TKDataLoader::make([](const QByteArray& data, const TKExtractionStop& stop) {
                          // Handing on the stop lets a long parse end early.
                          return TKStructureExtraction(TKExtractStructureDictionary(data, stop));
                      }))
{
}

std::shared_ptr<TKPortStructure> TKPatchStructureImporter::parsedFileOutputPort() const
{
    return resultPort<TKPortStructure>();
}
