#include "TKPatchStructureImporter.h"

#include "TKDataExtraction.h"
#include "TKPatchImporter.h"
#include "TKPortStructure.h"

TKPatchStructureImporter::TKPatchStructureImporter()
    : TKImporterPatch(ParsedFileOutputPortKey, TKCompositionConstants::TKPortTypeStructure,
                      TKDataLoader::make([](const QByteArray& data) { return TKStructureExtraction(TKExtractStructureDictionary(data)); }))
{
}

std::shared_ptr<TKPortStructure> TKPatchStructureImporter::parsedFileOutputPort() const
{
    return resultPort<TKPortStructure>();
}
