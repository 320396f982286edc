// A consumer patch for threading tests of curves: it reads its number input in every frame and
// counts the frames and the values that were not finite.
#pragma once

#include "TKCompositionConstants.h"
#include "TKPatch.h"
#include "TKPortAttributes.h"

#include <atomic>
#include <cmath>

namespace tktimelinetest {

// A consumer that reads its number input in every frame.
class TKPatchTestCurveSink : public TKPatch {
    TK_PATCH_CLASS(TKPatchTestCurveSink)
public:
    static inline const QString InputPortKey = QStringLiteral("In");
    static QString patchTypeIdentifier() { return QStringLiteral("teskComposer.patch.testcurvesink"); }
    static TKPlugInExecutionMode defaultExecutionMode() { return TKPlugInExecutionMode::kTKPlugInExecutionModeConsumer; }
    TKPlugInExecutionMode executionMode() const override { return defaultExecutionMode(); }
    void setExecutionMode(TKPlugInExecutionMode) override {}
    std::optional<QStringList> sortedPropertyInputPortKeys() const override { return QStringList{InputPortKey}; }
    TKDictionaryPtr inputPortAttributes(const QString& key) const override
    {
        return key == InputPortKey ? TKPortAttributes(key, TKCompositionConstants::TKPortTypeNumber).table() : nullptr;
    }
    bool execute(double, int64_t, const TKFrameArguments&) override
    {
        if (!std::isfinite(getDoubleValueForInputKey(InputPortKey)))
            nonFinite.fetch_add(1);
        frames.fetch_add(1);
        return true;
    }
    std::atomic<int> frames{0};
    std::atomic<int> nonFinite{0};
};

} // namespace tktimelinetest
