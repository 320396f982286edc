#include "TKPatchStructureImporter.h"

#include "TKDataExtraction.h"
#include "TKPatchImporter.h"
#include "TKPortStructure.h"

TKPatchStructureImporter::TKPatchStructureImporter()
    : m_loader(TKDataLoader::make([](const QByteArray& data) { return TKStructureExtraction(TKExtractStructureDictionary(data)); }))
{
}

TKPatchStructureImporter::~TKPatchStructureImporter()
{
    m_loader->cancel();
}

std::optional<QStringList> TKPatchStructureImporter::sortedPropertyInputPortKeys() const
{
    return TKImporterPorts::inputKeys();
}

std::optional<QStringList> TKPatchStructureImporter::sortedPropertyOutputPortKeys() const
{
    return TKImporterPorts::outputKeys(ParsedFileOutputPortKey);
}

TKDictionaryPtr TKPatchStructureImporter::inputPortAttributes(const QString& key) const
{
    return TKImporterPorts::inputAttributes(key);
}

TKDictionaryPtr TKPatchStructureImporter::outputPortAttributes(const QString& key) const
{
    return TKImporterPorts::outputAttributes(key, ParsedFileOutputPortKey, TKCompositionConstants::TKPortTypeStructure);
}

void TKPatchStructureImporter::addInputPort(const TKPortPtr& port)
{
    TKPatch::addInputPort(port);
    m_ports.bindInput(port);
}

void TKPatchStructureImporter::addOutputPort(const TKPortPtr& port)
{
    TKPatch::addOutputPort(port);
    m_ports.bindOutput(port);
    bindPort(port, ParsedFileOutputPortKey, m_parsedFileOutputPort);
}

bool TKPatchStructureImporter::execute(double, int64_t, const TKFrameArguments&)
{
    return m_loader->execute(*this, m_ports, [this](const TKValue& result) {
        if (TKPortStructure* structure = m_parsedFileOutputPort.get())
            structure->setValue(result);
    });
}
