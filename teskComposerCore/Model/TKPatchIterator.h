#pragma once

#include "TKPatch.h"

#include <memory>
#include <vector>

class TKPortIndex;

// A container that runs its container step once per pass, with the iterations 0 ... Count - 1,
// so everything inside renders, pulls and executes once per pass. Count is clamped to 0 ... 511.
class TKPatchIterator : public TKPatch {
    TK_PATCH_CLASS(TKPatchIterator)
public:
    static inline const QString CountInputPortKey = QStringLiteral("Count");

    // Which inputs needsExecution() pulls: first only Count, then (with passes to run) all.
    enum class needsExecutionValuationPhases { evaluateCount, evaluateInputPorts };

    static QString patchTypeIdentifier() { return QStringLiteral("teskComposer.patch.iterator"); }
    static QString localizedName() { return QStringLiteral("Iterator"); }
    static QString localizedDescription() { return QString(); }

    TKPatchIterator();

    bool canHaveSubpatches() const override { return true; }
    TKPlugInTimeMode timeMode() const override { return TKPlugInTimeMode::kTKPlugInTimeModeTimeBase; }
    void setTimeMode(TKPlugInTimeMode) override {}

    std::optional<QStringList> sortedPropertyInputPortKeys() const override { return QStringList{CountInputPortKey}; }
    std::optional<QStringList> sortedPropertyOutputPortKeys() const override { return QStringList(); }
    TKDictionaryPtr inputPortAttributes(const QString& key) const override;
    TKDictionaryPtr outputPortAttributes(const QString& key) const override;
    void addInputPort(const TKPortPtr& port) override;
    void deleteInputPort(const TKPortPtr& port) override;

    std::shared_ptr<TKPortIndex> countInputPort() const { return m_countInputPort.lock(); }
    void setCountInputPort(const std::shared_ptr<TKPortIndex>& port) { m_countInputPort = port; }
    needsExecutionValuationPhases needsExecutionValuationPhase() const { return m_needsExecutionValuationPhase; }
    void setNeedsExecutionValuationPhase(needsExecutionValuationPhases phase) { m_needsExecutionValuationPhase = phase; }

    // The number of passes: Count clamped to 0 ... 511; 0 without a Count port.
    int64_t getInputCount() const;

    // Runs the container step once per pass, numbered from 0 whatever the iteration it was
    // rendered with; true.
    bool execute(double time, int64_t iteration, const TKFrameArguments& arguments) override;
    // Pulls Count; with passes to run, pulls every input and answers true; else false.
    bool needsExecution(double time, int64_t iteration, const TKFrameArguments& arguments) override;
    // Only the Count port while Count is evaluated, else all inputs.
    const std::vector<TKPortPtr>& inputPortsToCheckForEvaluation() const override;

private:
    TKPortRef<TKPortIndex> m_countInputPort;
    needsExecutionValuationPhases m_needsExecutionValuationPhase = needsExecutionValuationPhases::evaluateCount;
    // The answer of inputPortsToCheckForEvaluation() while Count is evaluated; kept to spare a
    // list per frame.
    mutable std::vector<TKPortPtr> m_countPortList;
};
