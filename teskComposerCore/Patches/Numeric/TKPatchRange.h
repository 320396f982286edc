#pragma once

#include "TKPatch.h"

class TKPortNumber;

// Restricts a number to an interval twice over: clamped ("Clipped Value") and rolled over by
// whole widths of the interval until it lies inside ("Result").
class TKPatchRange : public TKPatch {
    TK_PATCH_CLASS(TKPatchRange)
public:
    static inline const QString ValueInputPortKey = QStringLiteral("Value");
    static inline const QString RangeMinInputPortKey = QStringLiteral("Range Min");
    static inline const QString RangeMaxInputPortKey = QStringLiteral("Range Max");
    static inline const QString ClippedValueOutputPortKey = QStringLiteral("Clipped Value");
    static inline const QString RolledOverValueOutputPortKey = QStringLiteral("Result");

    // Up to this many widths away from the interval the value is rolled over one width at a time.
    static constexpr int kSteppedWidths = 1000;

    static QString patchTypeIdentifier() { return QStringLiteral("teskComposer.patch.range"); }
    static QString localizedName() { return QStringLiteral("Range"); }
    static QString localizedDescription()
    {
        return QStringLiteral(
            "This patch restricts a numerical value to the specified range by clamping it or rolling it over.");
    }

    TKPlugInExecutionMode executionMode() const override { return TKPlugInExecutionMode::kTKPlugInExecutionModeProcessor; }
    void setExecutionMode(TKPlugInExecutionMode) override {}

    std::optional<QStringList> sortedPropertyInputPortKeys() const override;
    std::optional<QStringList> sortedPropertyOutputPortKeys() const override;
    TKDictionaryPtr inputPortAttributes(const QString& key) const override;
    TKDictionaryPtr outputPortAttributes(const QString& key) const override;
    void addInputPort(const TKPortPtr& port) override;
    void addOutputPort(const TKPortPtr& port) override;

    // The value clamped to min ... max, min tested first (so inverted bounds give min below min
    // and max above max).
    static double clipped(double value, double min, double max);
    // The value rolled over into lo ... hi (lo < hi, both bounds inside): one width at a time
    // within kSteppedWidths widths of the interval, so that a value above lands in (lo, hi] and
    // one below in [lo, hi); farther out the number of widths is computed at once. An infinite
    // value gives NaN, a NaN value stays NaN.
    static double rolledOver(double value, double lo, double hi);

    // False when the bounds are equal or one is NaN ("Result" then NaN), else true.
    bool execute(double time, int64_t iteration, const TKFrameArguments& arguments) override;

private:
    TKPortRef<TKPortNumber> m_valueInputPort;
    TKPortRef<TKPortNumber> m_rangeMinInputPort;
    TKPortRef<TKPortNumber> m_rangeMaxInputPort;
    TKPortRef<TKPortNumber> m_clippedValueOutputPort;
    TKPortRef<TKPortNumber> m_rolledOverValueOutputPort;
};
