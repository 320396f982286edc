#pragma once

#include "TKPatch.h"

class TKPortBoolean;
class TKPortGeneric;

// Memorizes a value of any kind: while "Sampling" is true the "Value" input is copied to the
// "Value" output, unconverted; a true "Reset Signal" clears the output to no value and wins over
// sampling. The memorized value is the output's.
class TKPatchSampleAndHold : public TKPatch {
    TK_PATCH_CLASS(TKPatchSampleAndHold)
public:
    static inline const QString ValueInputPortKey = QStringLiteral("Value");
    static inline const QString SamplingInputPortKey = QStringLiteral("Sampling");
    static inline const QString ResetSignalInputPortKey = QStringLiteral("Reset Signal");
    static inline const QString ValueOutputPortKey = QStringLiteral("Value");

    static QString patchTypeIdentifier() { return QStringLiteral("teskComposer.patch.sampleandhold"); }
    static QString localizedName() { return QStringLiteral("Sample & Hold"); }
    static QString localizedDescription();

    std::optional<QStringList> sortedPropertyInputPortKeys() const override;
    std::optional<QStringList> sortedPropertyOutputPortKeys() const override { return QStringList{ValueOutputPortKey}; }
    TKDictionaryPtr inputPortAttributes(const QString& key) const override;
    TKDictionaryPtr outputPortAttributes(const QString& key) const override;
    void addInputPort(const TKPortPtr& port) override;
    void addOutputPort(const TKPortPtr& port) override;

    // Always true: a generic output counts every value it is given as new.
    bool execute(double time, int64_t iteration, const TKFrameArguments& arguments) override;

private:
    TKPortRef<TKPortGeneric> m_valueInputPort;
    TKPortRef<TKPortBoolean> m_samplingInputPort;
    TKPortRef<TKPortBoolean> m_resetSignalInputPort;
    TKPortRef<TKPortGeneric> m_valueOutputPort;
};
