/*
 * Connects a structure parser to the general loader: the constructor wraps the parser in a
 * function that captures only its pointer, and TKStructureExtraction turns each outcome into the
 * loader's form.
 */
#include "TKPatchImporter.h"

#include "TKPortStructure.h"

TKDataLoader::Extraction TKStructureExtraction(TKDataExtraction extraction)
{
    TKDataLoader::Extraction result;
    // The pointer alone decides: an empty dictionary is a success, and an error beside a
    // dictionary is dropped.
    result.success = extraction.dictionary != nullptr;
    result.stopped = extraction.stopped;
    if (result.success)
        result.result = TKValue(std::move(extraction.dictionary));
    else
        result.error = std::move(extraction.error);
    return result;
}

TKPatchImporter::TKPatchImporter(Parser parser)
    : TKImporterPatch(ParsedFileOutputPortKey, TKCompositionConstants::TKPortTypeStructure,
                      TKDataLoader::make([parser](const QByteArray& data, const TKExtractionStop& stop) {
                          return TKStructureExtraction(parser(data, stop));
                      })),
      m_parser(parser)
{
}

std::shared_ptr<TKPortStructure> TKPatchImporter::parsedFileOutputPort() const
{
    return resultPort<TKPortStructure>();
}
