#pragma once

#include "TKDataLoader.h"
#include "TKPatch.h"

class TKPortStructure;

// Imports a JSON or an XML document: the bytes are read as JSON, and as XML when JSON gives no
// dictionary (then the XML reader's error is the one reported). Loads and delivers as the JSON
// and XML importers do, but is a patch class of its own whose parse cannot be replaced.
class TKPatchStructureImporter : public TKPatch {
    TK_PATCH_CLASS(TKPatchStructureImporter)
public:
    static inline const QString FileLocationInputPortKey = TKImporterPorts::LocationKey;
    static inline const QString HTTPHeadersInputPortKey = TKImporterPorts::HTTPHeadersKey;
    static inline const QString UpdateSignalInputPortKey = TKImporterPorts::UpdateSignalKey;
    static inline const QString ParsedFileOutputPortKey = QStringLiteral("Structure");
    static inline const QString StatusCodeOutputPortKey = TKImporterPorts::StatusCodeKey;
    static inline const QString DownloadProgressOutputPortKey = TKImporterPorts::DownloadProgressKey;
    static inline const QString DoneSignalOutputPortKey = TKImporterPorts::DoneSignalKey;
    static inline const QString ErrorOutputPortKey = TKImporterPorts::ErrorKey;

    static QString patchTypeIdentifier() { return QStringLiteral("teskComposer.patch.structureimporter"); }
    static QString localizedName() { return QStringLiteral("Structure Importer"); }
    static QString localizedDescription() { return QStringLiteral("Importer for JSON or XML Files"); }
    static TKPlugInExecutionMode defaultExecutionMode() { return TKPlugInExecutionMode::kTKPlugInExecutionModeProvider; }

    TKPatchStructureImporter();
    ~TKPatchStructureImporter() override;

    TKPlugInExecutionMode executionMode() const override { return defaultExecutionMode(); }
    void setExecutionMode(TKPlugInExecutionMode) override {}
    TKPlugInTimeMode timeMode() const override { return TKPlugInTimeMode::kTKPlugInTimeModeIdle; }
    void setTimeMode(TKPlugInTimeMode) override {}

    std::optional<QStringList> sortedPropertyInputPortKeys() const override;
    std::optional<QStringList> sortedPropertyOutputPortKeys() const override;
    TKDictionaryPtr inputPortAttributes(const QString& key) const override;
    TKDictionaryPtr outputPortAttributes(const QString& key) const override;
    void addInputPort(const TKPortPtr& port) override;
    void addOutputPort(const TKPortPtr& port) override;

    bool execute(double time, int64_t iteration, const TKFrameArguments& arguments) override;

    const TKImporterPorts& ports() const { return m_ports; }
    std::shared_ptr<TKPortStructure> parsedFileOutputPort() const { return m_parsedFileOutputPort.lock(); }
    TKDataLoader& loader() const { return *m_loader; }

private:
    TKImporterPorts m_ports;
    TKPortRef<TKPortStructure> m_parsedFileOutputPort;
    std::shared_ptr<TKDataLoader> m_loader;
};
