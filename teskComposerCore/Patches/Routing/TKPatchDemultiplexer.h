#pragma once

#include "TKPatch.h"
#include "TKRoutingPortClass.h"

#include <atomic>
#include <vector>

class TKPortIndex;

// Sends the value of "Input" to the output that "Destination Index" chooses; with resetOutputs on,
// every other output receives the "Reset Value" input's value. The class of the data ports, the
// number of outputs and resetOutputs are settings; every assignment regenerates the ports under
// the graph lock.
class TKPatchDemultiplexer : public TKPatch {
    TK_PATCH_CLASS(TKPatchDemultiplexer)
public:
    static inline const QString DestinationIndexInputPortKey = QStringLiteral("Destination Index");
    static inline const QString InputInputPortKey = QStringLiteral("Input");
    static inline const QString ResetValueInputPortKey = QStringLiteral("Reset Value");
    // Settings key of outputCount ("portClass" holds the port type).
    static inline const QString OutputCountKey = QStringLiteral("outputCount");

    static QString patchTypeIdentifier() { return QStringLiteral("teskComposer.patch.demultiplexer"); }
    static QString localizedName() { return QStringLiteral("Demultiplexer"); }
    static QString localizedDescription();

    // "Output " followed by n.
    static QString portKeyForOutputIndex(int64_t n);

    TKPatchDemultiplexer();

    // The number of outputs, kept within 0...1024.
    int64_t outputCount() const { return m_outputCount.load(std::memory_order_relaxed); }
    void setOutputCount(int64_t count);
    // Whether the unselected outputs take the reset value; also whether "Reset Value" exists. Not
    // stored in files: a patch read from one starts with it on.
    bool resetOutputs() const { return m_resetOutputs.load(std::memory_order_relaxed); }
    void setResetOutputs(bool reset);
    // The port type identifier of "Input", "Reset Value" and the outputs.
    QString demultiplexerPortType() const;
    void setDemultiplexerPortType(const QString& type);

    std::optional<QStringList> sortedPropertyInputPortKeys() const override;
    std::optional<QStringList> sortedPropertyOutputPortKeys() const override;
    TKDictionaryPtr inputPortAttributes(const QString& key) const override;
    TKDictionaryPtr outputPortAttributes(const QString& key) const override;
    void addInputPort(const TKPortPtr& port) override;
    void addOutputPort(const TKPortPtr& port) override;

    // Reads "portClass" and "outputCount" (reporting each when missing), then the base set-up.
    void setUp(const TKDictionaryPtr& attributes, TKCompositionImporterProtocol& importer) override;
    TKDictionaryPtr stateDictionary() const override;

    bool execute(double time, int64_t iteration, const TKFrameArguments& arguments) override;

private:
    std::atomic<int64_t> m_outputCount{2};
    std::atomic<bool> m_resetOutputs{true};
    TKRoutingPortClass m_portClass;
    TKPortRef<TKPortIndex> m_destinationInputPort;
    TKPortRef<TKPort> m_inputPort;
    TKPortRef<TKPort> m_resetValueInputPort;
    std::vector<TKPortRef<TKPort>> m_outputPorts; // by output index
};
