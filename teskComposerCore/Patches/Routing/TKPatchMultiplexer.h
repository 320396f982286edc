#pragma once

#include "TKPatch.h"
#include "TKRoutingPortClass.h"

#include <atomic>
#include <vector>

class TKPortIndex;

// Forwards the value of the data input that "Index" selects to "Output". It pulls lazily, in two
// phases per frame: first "Index" alone, then the one data input the index selects, so the
// patches feeding the other inputs are not evaluated. The class of the data ports and their
// number are settings; every assignment of either regenerates the ports under the graph lock.
class TKPatchMultiplexer : public TKPatch {
    TK_PATCH_CLASS(TKPatchMultiplexer)
public:
    static inline const QString IndexInputPortKey = QStringLiteral("Index");
    static inline const QString OutputPortKey = QStringLiteral("Output");
    // Settings key of inputCount ("portClass" holds the port type).
    static inline const QString InputCountKey = QStringLiteral("inputCount");

    enum class needsExecutionValuationPhases { evaluateIndex, evaluateInputPorts };

    static QString patchTypeIdentifier() { return QStringLiteral("teskComposer.patch.multiplexer"); }
    static QString localizedName() { return QStringLiteral("Multiplexer"); }
    static QString localizedDescription();

    // "Input " followed by n.
    static QString portKeyForInputIndex(int64_t n);

    TKPatchMultiplexer();

    // The number of data inputs, kept within 0...1024.
    int64_t inputCount() const { return m_inputCount.load(std::memory_order_relaxed); }
    void setInputCount(int64_t count);
    // The port type identifier of the data inputs and the output.
    QString multiplexerPortType() const;
    void setMultiplexerPortType(const QString& type);
    needsExecutionValuationPhases needsExecutionValuationPhase() const { return m_phase; }

    std::optional<QStringList> sortedPropertyInputPortKeys() const override;
    std::optional<QStringList> sortedPropertyOutputPortKeys() const override;
    TKDictionaryPtr inputPortAttributes(const QString& key) const override;
    TKDictionaryPtr outputPortAttributes(const QString& key) const override;
    void addInputPort(const TKPortPtr& port) override;
    void addOutputPort(const TKPortPtr& port) override;

    // Reads "portClass" and "inputCount" (reporting each when missing), then the base set-up.
    void setUp(const TKDictionaryPtr& attributes, TKCompositionImporterProtocol& importer) override;
    TKDictionaryPtr stateDictionary() const override;

    bool needsExecution(double time, int64_t iteration, const TKFrameArguments& arguments) override;
    const std::vector<TKPortPtr>& inputPortsToCheckForEvaluation() const override { return m_portsToCheck; }
    // Hands the selected input's value (none without one) to the output; false without an output.
    bool execute(double time, int64_t iteration, const TKFrameArguments& arguments) override;

    // The selected data input: the index raised to 0 and lowered to inputCount - 1 (-1 with no inputs).
    int64_t getInputIndex() const;

private:
    TKPort* selectedInputPort() const;

    std::atomic<int64_t> m_inputCount{2};
    TKRoutingPortClass m_portClass;
    needsExecutionValuationPhases m_phase = needsExecutionValuationPhases::evaluateIndex;
    TKPortRef<TKPortIndex> m_indexInputPort;
    TKPortRef<TKPort> m_outputPort;
    std::vector<TKPortRef<TKPort>> m_dataInputPorts; // by input index
    std::vector<TKPortPtr> m_portsToCheck;           // what the current phase pulls
};
