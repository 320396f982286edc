#pragma once

#include "TKDataLoader.h"
#include "TKImporterPorts.h"
#include "TKPatch.h"

// The port plumbing of the importer patches (JSON, XML, structure and image importers): the
// ports every importer shares and the class's own result port (bound when its key and type
// match), provider and idle whatever is assigned, each execution through the patch's loader,
// which the patch's end cancels. Not a patch class of its own.
class TKImporterPatch : public TKPatch {
public:
    // The keys of the ports every importer shares, under the names the importer classes use.
    static inline const QString FileLocationInputPortKey = TKImporterPorts::LocationKey;
    static inline const QString HTTPHeadersInputPortKey = TKImporterPorts::HTTPHeadersKey;
    static inline const QString UpdateSignalInputPortKey = TKImporterPorts::UpdateSignalKey;
    static inline const QString StatusCodeOutputPortKey = TKImporterPorts::StatusCodeKey;
    static inline const QString DownloadProgressOutputPortKey = TKImporterPorts::DownloadProgressKey;
    static inline const QString DoneSignalOutputPortKey = TKImporterPorts::DoneSignalKey;
    static inline const QString ErrorOutputPortKey = TKImporterPorts::ErrorKey;

    static TKPlugInExecutionMode defaultExecutionMode() { return TKPlugInExecutionMode::kTKPlugInExecutionModeProvider; }

    ~TKImporterPatch() override;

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

    // False (doing nothing) while the Location is empty.
    bool execute(double time, int64_t iteration, const TKFrameArguments& arguments) override;

    const TKImporterPorts& ports() const { return m_ports; }
    TKDataLoader& loader() const { return *m_loader; }

protected:
    // resultKey and resultType: the first output's key and port type identifier.
    TKImporterPatch(QString resultKey, QString resultType, std::shared_ptr<TKDataLoader> loader);
    // The result port, once bound; of the class the result type names.
    template <typename PortClass>
    std::shared_ptr<PortClass> resultPort() const
    {
        return std::dynamic_pointer_cast<PortClass>(m_resultPort.lock());
    }

private:
    const QString m_resultKey;
    const QString m_resultType;
    TKImporterPorts m_ports;
    TKPortRef<TKPort> m_resultPort;
    const std::shared_ptr<TKDataLoader> m_loader;
};
