#pragma once

#include "TKPatch.h"

class TKPortString;

// Writes each new non-empty text of its input to the system log (TKSystemLog), as it stands:
// a debugging aid inside compositions. A text that stays the same is written once.
class TKPatchLog : public TKPatch {
    TK_PATCH_CLASS(TKPatchLog)
public:
    static inline const QString ValueInputPortKey = QStringLiteral("Value");

    static QString patchTypeIdentifier() { return QStringLiteral("teskComposer.patch.log"); }
    static QString localizedName() { return QStringLiteral("Log"); }
    static QString localizedDescription() { return QString(); }
    static TKPlugInExecutionMode defaultExecutionMode() { return TKPlugInExecutionMode::kTKPlugInExecutionModeConsumer; }

    TKPlugInExecutionMode executionMode() const override { return defaultExecutionMode(); }
    void setExecutionMode(TKPlugInExecutionMode) override {}

    std::optional<QStringList> sortedPropertyInputPortKeys() const override { return QStringList{ValueInputPortKey}; }
    TKDictionaryPtr inputPortAttributes(const QString& key) const override;
    void addInputPort(const TKPortPtr& port) override;

    // Remembers whether an input ("Value" or "Enable") changed or the patch was marked: an enabled
    // consumer executes in every frame, but the text is written only then.
    bool needsExecution(double time, int64_t iteration, const TKFrameArguments& arguments) override;
    // True when a text was written.
    bool execute(double time, int64_t iteration, const TKFrameArguments& arguments) override;

private:
    TKPortRef<TKPortString> m_valueInputPort;
    bool m_inputsChanged = false;
};
