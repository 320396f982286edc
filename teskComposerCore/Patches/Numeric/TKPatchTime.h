#pragma once

#include "TKPatch.h"

class TKPortNumber;

// Puts the time at which it is rendered on its output: the parent's time, or its own "Time"
// input when its record gives it the timebase "external".
class TKPatchTime : public TKPatch {
    TK_PATCH_CLASS(TKPatchTime)
public:
    static inline const QString TimeOutputPortKey = QStringLiteral("Time");

    static QString patchTypeIdentifier() { return QStringLiteral("teskComposer.patch.time"); }
    static QString localizedName() { return QStringLiteral("Patch Time"); }
    static QString localizedDescription()
    {
        return QStringLiteral("This patch simply outputs the time it receives from TeskComposer as a number.");
    }
    static TKPlugInExecutionMode defaultExecutionMode() { return TKPlugInExecutionMode::kTKPlugInExecutionModeProvider; }

    TKPlugInExecutionMode executionMode() const override { return defaultExecutionMode(); }
    void setExecutionMode(TKPlugInExecutionMode) override {}
    TKPlugInTimeMode timeMode() const override { return TKPlugInTimeMode::kTKPlugInTimeModeTimeBase; }
    void setTimeMode(TKPlugInTimeMode) override {}

    std::optional<QStringList> sortedPropertyOutputPortKeys() const override { return QStringList{TimeOutputPortKey}; }
    TKDictionaryPtr outputPortAttributes(const QString& key) const override;
    void addOutputPort(const TKPortPtr& port) override;

    bool execute(double time, int64_t iteration, const TKFrameArguments& arguments) override;

private:
    TKPortRef<TKPortNumber> m_timeOutputPort;
};
