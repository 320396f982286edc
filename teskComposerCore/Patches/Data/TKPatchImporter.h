#pragma once

#include "TKDataExtraction.h"
#include "TKImporterPatch.h"

class TKPortStructure;

// Base of the importers that parse a document into a structure (JSON, XML): loads the Location
// from a file or over HTTP (TKDataLoader), hands the bytes to extractData() and delivers the
// dictionary on Structure with the HTTP status, the progress, a one-execution Done Signal and an
// Error. Not registered: it has no type identifier of its own.
class TKPatchImporter : public TKImporterPatch {
public:
    static inline const QString ParsedFileOutputPortKey = QStringLiteral("Structure");

    // The parse of a complete body; the loader runs it on its worker threads.
    TKDataExtraction extractData(const QByteArray& data) const { return m_parser(data, {}); }
    std::shared_ptr<TKPortStructure> parsedFileOutputPort() const;

protected:
    // A subclass names its parser: a function of the bytes alone, so that a load finishing on
    // the importers' pool never reaches into the patch.
    using Parser = TKDataExtraction (*)(const QByteArray& data, const TKExtractionStop& stop);
    explicit TKPatchImporter(Parser parser);

private:
    Parser m_parser;
};

// The loader's form of a structure extraction.
TKDataLoader::Extraction TKStructureExtraction(TKDataExtraction extraction);
