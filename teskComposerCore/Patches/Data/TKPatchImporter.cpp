#include "TKPatchImporter.h"

#include "TKPortStructure.h"

TKDataLoader::Extraction TKStructureExtraction(TKDataExtraction extraction)
{
    TKDataLoader::Extraction result;
    result.success = extraction.dictionary != nullptr;
    if (result.success)
        result.result = TKValue(std::move(extraction.dictionary));
    else
        result.error = std::move(extraction.error);
    return result;
}

TKPatchImporter::TKPatchImporter(Parser parser) : m_parser(parser)
{
    m_loader = TKDataLoader::make([parser](const QByteArray& data) { return TKStructureExtraction(parser(data)); });
}

TKPatchImporter::~TKPatchImporter()
{
    m_loader->cancel();
}

std::optional<QStringList> TKPatchImporter::sortedPropertyInputPortKeys() const
{
    return TKImporterPorts::inputKeys();
}

std::optional<QStringList> TKPatchImporter::sortedPropertyOutputPortKeys() const
{
    return TKImporterPorts::outputKeys(ParsedFileOutputPortKey);
}

TKDictionaryPtr TKPatchImporter::inputPortAttributes(const QString& key) const
{
    return TKImporterPorts::inputAttributes(key);
}

TKDictionaryPtr TKPatchImporter::outputPortAttributes(const QString& key) const
{
    return TKImporterPorts::outputAttributes(key, ParsedFileOutputPortKey, TKCompositionConstants::TKPortTypeStructure);
}

void TKPatchImporter::addInputPort(const TKPortPtr& port)
{
    TKPatch::addInputPort(port);
    m_ports.bindInput(port);
}

void TKPatchImporter::addOutputPort(const TKPortPtr& port)
{
    TKPatch::addOutputPort(port);
    m_ports.bindOutput(port);
    bindPort(port, ParsedFileOutputPortKey, m_parsedFileOutputPort);
}

bool TKPatchImporter::execute(double, int64_t, const TKFrameArguments&)
{
    return m_loader->execute(*this, m_ports, [this](const TKValue& result) {
        if (TKPortStructure* structure = m_parsedFileOutputPort.get())
            structure->setValue(result);
    });
}
