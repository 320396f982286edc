/*
 * Declares a patch that spreads a number evenly around an offset. The public keys name its ports
 * and are shared by the attribute tables and the port binding, so both follow a change to a key.
 * Ports are bound through the add methods before execute can produce output.
 */
#pragma once

#include "TKPatch.h"

class TKPortNumber;

// One number to a symmetric pair around an offset: offset -+ value x factor / 2 (a width of 2
// becomes -1 and 1).
class TKPatchSplit : public TKPatch {
    TK_PATCH_CLASS(TKPatchSplit)
public:
    // This string identifies the port in lookups as well as naming it, so changing it changes
    // which port gets bound.
    static inline const QString ValueInputPortKey = QStringLiteral("Value");
    static inline const QString FactorInputPortKey = QStringLiteral("Factor");
    static inline const QString OffsetInputPortKey = QStringLiteral("Offset");
    static inline const QString LowerValueOutputPortKey = QStringLiteral("Lower Value");
    static inline const QString UpperValueOutputPortKey = QStringLiteral("Upper Value");

    static QString patchTypeIdentifier() { return QStringLiteral("teskComposer.patch.split"); }
    static QString localizedName() { return QStringLiteral("Split"); }
    static QString localizedDescription()
    {
        return QStringLiteral("Splits a number by a factor with an optional offset.  This can be useful when a single "
                              "number needs to be split into two different values for use in a range.  As an example "
                              "you can split the Destination width of 2 into -1 and 1.");
    }
    // Static, so the mode can be asked for without an instance; executionMode returns the same
    // value.
    static TKPlugInExecutionMode defaultExecutionMode() { return TKPlugInExecutionMode::kTKPlugInExecutionModeProvider; }

    TKPlugInExecutionMode executionMode() const override { return defaultExecutionMode(); }
    // Ignores its argument, which keeps the mode fixed at provider.
    void setExecutionMode(TKPlugInExecutionMode) override {}

    std::optional<QStringList> sortedPropertyInputPortKeys() const override;
    std::optional<QStringList> sortedPropertyOutputPortKeys() const override;
    TKDictionaryPtr inputPortAttributes(const QString& key) const override;
    TKDictionaryPtr outputPortAttributes(const QString& key) const override;
    void addInputPort(const TKPortPtr& port) override;
    void addOutputPort(const TKPortPtr& port) override;

    // Returns false without writing when one of the five ports is unbound, otherwise whether
    // either setter returned true.
    bool execute(double time, int64_t iteration, const TKFrameArguments& arguments) override;

private:
    TKPortRef<TKPortNumber> m_valueInputPort;
    TKPortRef<TKPortNumber> m_factorInputPort;
    TKPortRef<TKPortNumber> m_offsetInputPort;
    TKPortRef<TKPortNumber> m_lowerValueOutputPort;
    TKPortRef<TKPortNumber> m_upperValueOutputPort;
};
