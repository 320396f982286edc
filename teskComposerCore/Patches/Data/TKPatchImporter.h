#pragma once

#include "TKDataExtraction.h"
#include "TKDataLoader.h"
#include "TKPatch.h"

class TKPortStructure;

// Base of the importers that parse a document into a structure (JSON, XML): loads the Location
// from a file or over HTTP (TKDataLoader), hands the bytes to extractData() and delivers the
// dictionary on Structure with the HTTP status, the progress, a one-execution Done Signal and an
// Error. Not registered: it has no type identifier of its own.
class TKPatchImporter : public TKPatch {
public:
    static inline const QString FileLocationInputPortKey = TKImporterPorts::LocationKey;
    static inline const QString HTTPHeadersInputPortKey = TKImporterPorts::HTTPHeadersKey;
    static inline const QString UpdateSignalInputPortKey = TKImporterPorts::UpdateSignalKey;
    static inline const QString ParsedFileOutputPortKey = QStringLiteral("Structure");
    static inline const QString StatusCodeOutputPortKey = TKImporterPorts::StatusCodeKey;
    static inline const QString DownloadProgressOutputPortKey = TKImporterPorts::DownloadProgressKey;
    static inline const QString DoneSignalOutputPortKey = TKImporterPorts::DoneSignalKey;
    static inline const QString ErrorOutputPortKey = TKImporterPorts::ErrorKey;

    static TKPlugInExecutionMode defaultExecutionMode() { return TKPlugInExecutionMode::kTKPlugInExecutionModeProvider; }

    ~TKPatchImporter() override;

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

    // The parse of a complete body; the loader runs it on its worker pool.
    TKDataExtraction extractData(const QByteArray& data) const { return m_parser(data); }

    const TKImporterPorts& ports() const { return m_ports; }
    std::shared_ptr<TKPortStructure> parsedFileOutputPort() const { return m_parsedFileOutputPort.lock(); }
    TKDataLoader& loader() const { return *m_loader; }

protected:
    // A subclass names its parser: a function of the bytes alone, so that a load finishing on
    // the network thread never reaches into the patch.
    using Parser = TKDataExtraction (*)(const QByteArray& data);
    explicit TKPatchImporter(Parser parser);

private:
    Parser m_parser;
    TKImporterPorts m_ports;
    TKPortRef<TKPortStructure> m_parsedFileOutputPort;
    std::shared_ptr<TKDataLoader> m_loader;
};

// Structure from an extraction, for the loader.
TKDataLoader::Extraction TKStructureExtraction(TKDataExtraction extraction);
